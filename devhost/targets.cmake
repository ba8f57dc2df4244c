# devhost, the reference host: it loads plug-ins and polls meters over real
# Modbus links, a folder per part. The libraries are what the tests drive
# in-process. Included from the top rather than added as a subdirectory, so
# that the executable keeps its place at the top of the build tree.
add_library(devhost_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/format/backoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format/csv_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format/hex_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format/json_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format/number_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format/strict_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format/time_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/alarm_board.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/check_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/descriptor_budget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/device_health.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/device_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/link_loops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/link_wakeup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/link_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/live_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/plugin_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/plugin_loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/register_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/run_bound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/service_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/trace_switch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/exchange_outcome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/exchange_times.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/link_answers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/link_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/descriptor_limit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/modbus_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/reply_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/event_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/task_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link/tcp_transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/config_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/controller_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/mqtt_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/mqtt_utf8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/http_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/regular_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings/usable_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history/file_room.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history/history_printout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history/history_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history/history_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history/history_formats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history/history_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history/record_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history/record_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history/sqlite_look.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history/sqlite_schema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control/control_codes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control/control_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control/control_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control/pending_reply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control/register_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control/ctl_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control/ctl_register_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control/write_verdict.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view/event_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view/frame_trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view/live_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view/snapshot_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view/stdout_diversion.cpp)
# The links are coroutines (link/task.h).
target_compile_features(devhost_core PUBLIC cxx_std_20)
# The control socket waits on the service loop, an Asio io_context.
target_link_libraries(devhost_core PUBLIC ydhost yd_rtu PkgConfig::MODBUS SQLite::SQLite3 ${CMAKE_DL_LIBS}
  Boost::headers Threads::Threads PRIVATE yd_warnings)

# The northbound side: events to an MQTT broker through an SQLite outbox,
# control requests back from it.
add_library(devhost_mqtt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mqtt/mqtt_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt/mqtt_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt/mqtt_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt/mqtt_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt/outbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqtt/outbox_sender.cpp)
target_link_libraries(devhost_mqtt PUBLIC devhost_core PkgConfig::MOSQUITTO SQLite::SQLite3
  PRIVATE yd_warnings)

# The web server: the page, /metrics and the JSON API, over Boost.Beast. The
# page's files and Debian's dygraphs are built in.
find_path(YD_DYGRAPHS_DIR dygraph.min.js PATHS /usr/share/javascript/dygraphs NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT YD_DYGRAPHS_DIR)
  message(FATAL_ERROR "devhost's page plots with Debian's dygraphs: install libjs-dygraphs "
    "(scripts/install-deps.sh does)")
endif()
set(yd_web ${CMAKE_CURRENT_LIST_DIR}/http/web)
set(yd_web_files
  /index.html@${yd_web}/index.html
  /page.js@${yd_web}/page.js
  /page.css@${yd_web}/page.css
  /dygraphs/dygraph.min.js@${YD_DYGRAPHS_DIR}/dygraph.min.js
  /dygraphs/dygraph.min.css@${YD_DYGRAPHS_DIR}/dygraph.min.css)
set(yd_web_depends)
foreach(entry ${yd_web_files})
  string(REGEX REPLACE "^[^@]*@" "" file ${entry})
  list(APPEND yd_web_depends ${file})
endforeach()
string(REPLACE ";" "," yd_web_list "${yd_web_files}")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/generated/web_assets.cpp
  COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/generated/web_assets.cpp
    -DFILES=${yd_web_list} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedWebAssets.cmake
  DEPENDS ${yd_web_depends} ${PROJECT_SOURCE_DIR}/cmake/EmbedWebAssets.cmake VERBATIM)
add_library(devhost_http STATIC
  ${CMAKE_CURRENT_LIST_DIR}/http/bearer_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/device_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/client_slots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/device_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/device_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/history_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/http_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/measurement_metrics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/metrics_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/process_figures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/status_counts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/url_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/web_routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/web_service.cpp
  ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)
target_link_libraries(devhost_http PUBLIC devhost_core Boost::headers Threads::Threads
  PRIVATE yd_warnings)

# The run command starts the MQTT bridge, so it sits above both libraries.
add_executable(devhost ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/serve/run_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve/service_notifier.cpp)
# Where an install puts the plug-ins, relative to where it puts devhost: no
# path of the build is compiled in.
file(RELATIVE_PATH yd_installed_plugins ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR}/devhost/plugins)
target_compile_definitions(devhost PRIVATE YD_INSTALLED_PLUGIN_DIR="${yd_installed_plugins}")
target_link_libraries(devhost PRIVATE devhost_core devhost_mqtt devhost_http PkgConfig::SYSTEMD CLI11::CLI11 yd_version
  yd_warnings)
add_dependencies(devhost yd2010)

if(YD_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Asio's handler fences are ones ThreadSanitizer does not model; GCC says
  # so for each. What the service loop's handlers share is the loop's
  # thread's alone, or atomic, or under a mutex.
  foreach(target devhost_core devhost_mqtt devhost_http devhost)
    target_compile_options(${target} PRIVATE -Wno-tsan)
  endforeach()
endif()
