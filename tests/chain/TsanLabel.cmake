# Read by ctest: every discovered chain test also carries the label tsan.
if(DEFINED test_chain_TESTS AND test_chain_TESTS)
  set_tests_properties(${test_chain_TESTS} PROPERTIES LABELS "playback;tsan")
endif()
