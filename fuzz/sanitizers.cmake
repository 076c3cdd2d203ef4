# Compiler settings of the fuzz build: everything the targets link is instrumented for
# libFuzzer's coverage, AddressSanitizer and UndefinedBehaviorSanitizer (a finding stops the
# run), with libstdc++'s own bounds checks.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz build needs clang (CXX=clang++-16), found ${CMAKE_CXX_COMPILER_ID}")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
# libstdc++ 12 offers <expected> only when __cpp_concepts says C++20 concepts; clang 16 has
# them but reports an older value.
add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
add_link_options(-fsanitize=address,undefined)
