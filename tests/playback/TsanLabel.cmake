# Read by ctest: every discovered playback test also carries the label tsan.
if(DEFINED test_playback_TESTS AND test_playback_TESTS)
  set_tests_properties(${test_playback_TESTS} PROPERTIES LABELS "playback;tsan")
endif()
