if(MRV_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12's instrumentation makes -Wmaybe-uninitialized fire inside libstdc++ (std::regex).
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
elseif(MRV_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT MRV_SANITIZER STREQUAL "")
  message(FATAL_ERROR "MRV_SANITIZER must be empty, address or thread")
endif()

if(MRV_BUILD_FUZZERS)
  # Coverage feedback must reach into the library, not only the fuzz target itself.
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  # The shared runtime, so the project's shared libraries link with --no-undefined too.
  add_link_options(-fsanitize=address -shared-libasan)
endif()
