# Whether a build type is a developer build by default: one that also honours
# KELMOR_ENDPOINTS and KELMOR_LOG at run time. Only Debug is; every other type (Release,
# RelWithDebInfo, MinSizeRel, none) is not unless KELMOR_DEV_ENDPOINTS is set explicitly.
function(kelmor_dev_build_default out build_type)
  string(TOUPPER "${build_type}" _type)
  if(_type STREQUAL "DEBUG")
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# Whether a build type builds the benchmarks by default: exactly the types that are no
# developer build, since a benchmark of unoptimised code measures nothing and the tests
# do not need them.
function(kelmor_bench_default out build_type)
  kelmor_dev_build_default(_dev "${build_type}")
  if(_dev)
    set(${out} OFF PARENT_SCOPE)
  else()
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()
