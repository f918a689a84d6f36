// The match's ending, revive, results and tutorial steps live in match_end_results.cpp and
// tutorial.cpp.
