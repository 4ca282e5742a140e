# The transfer codecs against two well-known peers: GMime's codecs and
# OpenSSL's EVP Base64.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
target_link_libraries(codecs_bench PRIVATE vendalorn_mail OpenSSL::Crypto PkgConfig::GMIME)
