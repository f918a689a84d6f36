# make run  — install what is missing, build, generate the assets, start the game.
# make test — the same set-up (sanitizer build), then every test.
BUILD      ?= build
TEST_BUILD ?= build-test
JOBS       ?= $(shell nproc)
ARGS       ?=
PORT       ?= 8080

.PHONY: all deps build run test bench bench-web clean web serve-web

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANMORA_COMPILE_JOBS=$(JOBS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-game.sh $(BUILD) $(ARGS)

test: deps
	@cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZANMORA_SANITIZE=ON -DZANMORA_BUILD_BENCH=OFF -DZANMORA_COMPILE_JOBS=$(JOBS) >/dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)
	@scripts/run-tests.sh $(TEST_BUILD)

# The phone-browser site in build-web/site/ (the assets come from the native build).
web: deps
	@JOBS=$(JOBS) scripts/build-web.sh $(BUILD) build-web

# The site and the cloud on one port; open the printed address on a phone.
serve-web: web
	@JOBS=$(JOBS) scripts/serve-web.sh $(BUILD) $(PORT)

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && "$$b"; done

# Figures of the browser client: download sizes, first frame, heap, wasm against native.
bench-web: web
	@cmake --build $(BUILD) -j $(JOBS) --target zanmora-server zanmora-sim
	@/usr/bin/python3 bench/web_bench.py --server $(BUILD)/zanmora-server --site build-web/site \
	  --sim $(BUILD)/zanmora-sim --sim-js build-web/zanmora-sim.js --assets $(BUILD)/assets

clean:
	rm -rf $(BUILD) $(TEST_BUILD) build-web
