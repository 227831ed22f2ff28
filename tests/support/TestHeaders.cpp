// The compilation unit that the test programs' precompiled headers are made with; the headers
// themselves are listed in CMakeLists.txt.
