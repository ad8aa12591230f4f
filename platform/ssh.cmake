# SSH transport: the client's pseudo terminal and the user's secret store.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VN_SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_sources(vn_platform PRIVATE
  PtyProcess.cpp PtyProcess.h
  UserSecretStore.cpp UserSecretStore.h)
target_link_libraries(vn_platform PRIVATE PkgConfig::VN_SODIUM)
