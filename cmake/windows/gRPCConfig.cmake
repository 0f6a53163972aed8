# gRPC's C++ library as scripts/windows-deps installs it for Windows: the
# secure library and its parts only, the code generator from the build
# machine. Installed into the prefix as lib/cmake/grpc/gRPCConfig.cmake.
get_filename_component(_zarn_grpc_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
include(CMakeFindDependencyMacro)
find_dependency(OpenSSL)
find_dependency(ZLIB)
find_dependency(Threads)
find_dependency(c-ares CONFIG)
find_dependency(re2 CONFIG)

if(NOT TARGET gRPC::grpc++)
  # Every abseil archive in one group: the linker takes what gRPC and
  # protobuf need, in whatever order they need it.
  file(GLOB _zarn_absl_archives "${_zarn_grpc_prefix}/lib/libabsl_*.a")
  add_library(gRPC::gpr STATIC IMPORTED)
  set_target_properties(gRPC::gpr PROPERTIES IMPORTED_LOCATION "${_zarn_grpc_prefix}/lib/libgpr.a"
    INTERFACE_LINK_LIBRARIES "-Wl,--start-group;${_zarn_absl_archives};-Wl,--end-group")
  add_library(gRPC::grpc STATIC IMPORTED)
  set_target_properties(gRPC::grpc PROPERTIES IMPORTED_LOCATION "${_zarn_grpc_prefix}/lib/libgrpc.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_zarn_grpc_prefix}/include"
    INTERFACE_LINK_LIBRARIES "${_zarn_grpc_prefix}/lib/libupb.a;${_zarn_grpc_prefix}/lib/libaddress_sorting.a;gRPC::gpr;c-ares::cares;re2::re2;OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads;ws2_32;crypt32;iphlpapi;bcrypt;advapi32;user32;dbghelp")
  add_library(gRPC::grpc++ STATIC IMPORTED)
  set_target_properties(gRPC::grpc++ PROPERTIES IMPORTED_LOCATION "${_zarn_grpc_prefix}/lib/libgrpc++.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_zarn_grpc_prefix}/include"
    INTERFACE_LINK_LIBRARIES "gRPC::grpc;protobuf::libprotobuf")
endif()

if(NOT TARGET gRPC::grpc_cpp_plugin)
  find_program(_zarn_grpc_cpp_plugin grpc_cpp_plugin REQUIRED)
  add_executable(gRPC::grpc_cpp_plugin IMPORTED)
  set_target_properties(gRPC::grpc_cpp_plugin PROPERTIES IMPORTED_LOCATION "${_zarn_grpc_cpp_plugin}")
endif()
set(gRPC_FOUND TRUE)
