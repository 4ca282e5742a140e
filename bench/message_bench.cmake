# The message parser against GMime, which parses the same bytes.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
target_link_libraries(${stem} PRIVATE vendalorn_mail PkgConfig::GMIME)
