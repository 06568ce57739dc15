# Every outside library, found once; targets link the imported targets below.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale libswresample)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# The real desktop: X11 over xcb, sound over libpulse, GNOME Wayland over D-Bus and PipeWire,
# hardware encoders over VA-API.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-damage xcb-xfixes xcb-xtest xcb-randr
  xcb-xinput xcb-xkb xcb-ewmh xcb-icccm xcb-res xcb-screensaver xcb-dpms xkbcommon xkbcommon-x11)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(VA REQUIRED IMPORTED_TARGET libva libva-drm)

# Standalone asio is header only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio INTERFACE)
target_include_directories(asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# asio looks for clang's coroutines only with libc++; clang 14 runs them with libstdc++ as well,
# but cannot emit a coroutine under -fsanitize=function ("Cannot represent a difference across
# sections"), so that one check is left out wherever asio is used.
target_compile_definitions(asio INTERFACE $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1>)
target_compile_options(asio INTERFACE $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>)
target_link_libraries(asio INTERFACE Threads::Threads)

if(OVALIS_TESTS)
  find_package(GTest REQUIRED)
  find_package(Qt6 REQUIRED COMPONENTS Test)
endif()
if(OVALIS_BENCH)
  find_package(benchmark REQUIRED)
endif()
