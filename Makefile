# make run  — install what is missing, build, generate the assets, start the game.
# make test — the same set-up (sanitizer build), then every test.
BUILD      ?= build
TEST_BUILD ?= build-test
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
ARGS       ?=
PORT       ?= 8080

.PHONY: all deps build run test tsan bench bench-web clean web serve-web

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
	@JOBS=$(JOBS) cmake --build $(TEST_BUILD) -j $(JOBS) --target web_site
	@scripts/run-tests.sh $(TEST_BUILD)

# ThreadSanitizer on the code that runs threads (runtime I/O, the server, the cloud client): its
# tests, labelled `threads`. Not part of `make test`.
TSAN_TARGETS = runtime_tests server_tests test_cloud_client zanmora-server
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZANMORA_TSAN=ON -DZANMORA_BUILD_BENCH=OFF -DZANMORA_COMPILE_JOBS=$(JOBS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	@TSAN_OPTIONS="$${TSAN_OPTIONS:-second_deadlock_stack=1}" scripts/run-tests.sh $(TSAN_BUILD) -L threads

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
	rm -rf $(BUILD) $(TEST_BUILD) $(TSAN_BUILD) build-web
