# shell_harness: the shell with a fixture site and test commands. The
# window tests run it, and so do the shell benchmarks of the bench preset,
# which builds no tests: both include this file.

# The fixture site: tests/shell/fixtures/site plus a WebM video made with
# GStreamer.
find_program(ZENDRIK_GST_LAUNCH gst-launch-1.0 REQUIRED)
set(SHELL_SITE ${CMAKE_CURRENT_BINARY_DIR}/site)
file(GLOB SHELL_SITE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/site/*)
add_custom_command(OUTPUT ${SHELL_SITE}/video.webm
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SHELL_SITE}
  COMMAND ${ZENDRIK_GST_LAUNCH} -q videotestsrc num-buffers=150 pattern=ball
    ! video/x-raw,width=320,height=240,framerate=30/1 ! vp8enc deadline=1 ! webmmux
    ! filesink location=${SHELL_SITE}/video.webm
  COMMENT "Making the fixture video"
  VERBATIM)
zendrik_embed_assets(shell_fixture_site
  INPUT ${SHELL_SITE}
  FUNCTION zendrik::test::fixture_site_assets
  FILES 1
  BEFORE ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_LIST_DIR}/fixtures/site ${SHELL_SITE}
  DEPENDS ${SHELL_SITE_SOURCES} ${SHELL_SITE}/video.webm)
add_executable(shell_harness ${CMAKE_CURRENT_LIST_DIR}/harness/shell_harness.cpp)
target_link_libraries(shell_harness PRIVATE zendrik_shell shell_fixture_site)
