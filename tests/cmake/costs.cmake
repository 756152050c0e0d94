# Read by ctest after the GoogleTest cases are found: the unit tests that work the processor longest
# (half a minute each under the sanitizers) start first, beside the end-to-end tests, instead of in
# their file's order, where one was left to run alone at the end of the suite.
set_tests_properties(
  MapText.RandomFilesComeBackByteForByte
  MapTools.RandomFilesComeBackByteForByteThroughShowAndImport
  PROPERTIES COST 1000)
