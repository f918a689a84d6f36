# A match played in the real game through a script is kept as a replay; the game, headless, and
# the simulator play it back exactly; a damaged or drifting replay is told, never passed.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/data)
file(WRITE ${WORK}/data/localData.json "{\"_tutorialDone\": true, \"_stageWins\": [0, 0, 0, 0]}")
file(WRITE ${WORK}/play.txt [=[
wait until _homeLoop true 20000
wait 1000
tap mc_home.btn_start
wait 1500
tap mc_stages.btn_start
wait until _gameLoop true 10000
touch down 320 800
touch move 420 700
wait 1500
touch up 420 700
touch down 320 800
touch move 220 900
wait 2500
touch up 220 900
touch down 320 800
touch move 320 650
wait 3000
touch up 320 650
wait until _duringGame false 120000
quit
]=])
set(run --headless --seed 5)
execute_process(COMMAND ${ZANMORA} ${run} --data-dir ${WORK}/data --script ${WORK}/play.txt
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(kept ${WORK}/data/replays/latest.zrp)
if(NOT rc EQUAL 0 OR NOT EXISTS ${kept})
  message(FATAL_ERROR "the match was not played or not kept (${rc}): ${out} ${err}")
endif()

execute_process(COMMAND ${ZANMORA} ${run} --data-dir ${WORK}/other --replay ${kept}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "replay played back exactly: [0-9]+ frames")
  message(FATAL_ERROR "headless playback gave ${rc}: ${out} ${err}")
endif()
execute_process(COMMAND ${SIM} --replay ${kept} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "played back exactly")
  message(FATAL_ERROR "simulator playback gave ${rc}: ${out} ${err}")
endif()

# A recorded checksum changed: the playback says where it parts from the recording.
file(READ ${kept} text)
string(FIND "${text}" "\"checksums\":[\"" at)
math(EXPR at "${at} + 14")
string(SUBSTRING "${text}" 0 ${at} head)
string(SUBSTRING "${text}" ${at} 1 digit)
math(EXPR tail "${at} + 1")
string(SUBSTRING "${text}" ${tail} -1 rest)
if(digit STREQUAL "0")
  set(digit "1")
else()
  set(digit "0")
endif()
set(bad "${head}${digit}${rest}")
file(WRITE ${WORK}/drift.zrp "${bad}")
execute_process(COMMAND ${SIM} --replay ${WORK}/drift.zrp RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 3 OR NOT err MATCHES "desync at frame 60")
  message(FATAL_ERROR "a drifting replay gave ${rc}: ${out} ${err}")
endif()
file(WRITE ${WORK}/junk.zrp "PK\u0003\u0004 not a replay")
execute_process(COMMAND ${ZANMORA} ${run} --data-dir ${WORK}/other --replay ${WORK}/junk.zrp
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "not a replay file")
  message(FATAL_ERROR "a file that is not a replay gave ${rc}: ${out} ${err}")
endif()
execute_process(COMMAND ${ZANMORA} ${run} --data-dir ${WORK}/other --replay ${WORK}/missing.zrp
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "cannot read")
  message(FATAL_ERROR "a missing replay gave ${rc}: ${out} ${err}")
endif()
