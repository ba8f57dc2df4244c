# devhost, the reference host: it loads plug-ins and polls meters over real
# Modbus links, a folder per part. The libraries are what the tests drive
# in-process. Included from the top rather than added as a subdirectory, so
# that the executable keeps its place at the top of the build tree.

# devhost_folder(<folder> SOURCES <file in the folder>... LINKS <target>...):
# the folder as a static library, devhost_<folder>. It links only the
# folders below it (scripts/check-layers.sh holds the order), so that a call
# back up fails to link in the tests of the folder below.
function(devhost_folder folder)
  cmake_parse_arguments(F "" "" "SOURCES;LINKS" ${ARGN})
  list(TRANSFORM F_SOURCES PREPEND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${folder}/)
  add_library(devhost_${folder} STATIC ${F_SOURCES})
  target_include_directories(devhost_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  # The links are coroutines (link/task.h).
  target_compile_features(devhost_${folder} PUBLIC cxx_std_20)
  target_link_libraries(devhost_${folder} PUBLIC ${F_LINKS} PRIVATE yd_warnings)
endfunction()

devhost_folder(format LINKS jsoncpp_lib SOURCES
  backoff.cpp csv_text.cpp hex_text.cpp json_text.cpp number_text.cpp strict_json.cpp
  snapshot_numbers.cpp time_text.cpp)
devhost_folder(link LINKS devhost_format yd_rtu PkgConfig::MODBUS SOURCES
  bring_up_hint.cpp descriptor_limit.cpp event_loop.cpp exchange_outcome.cpp exchange_times.cpp
  link_answers.cpp link_settings.cpp modbus_link.cpp reply_frame.cpp task_frames.cpp
  tcp_transport.cpp)
devhost_folder(settings LINKS devhost_link ydhost SOURCES
  config_members.cpp config_reader.cpp controller_config.cpp http_config.cpp mqtt_config.cpp
  mqtt_utf8.cpp nearest_name.cpp regular_file.cpp usable_paths.cpp)
# What devhost knows of a device type, and the plug-ins that give it.
devhost_folder(profile LINKS devhost_settings ${CMAKE_DL_LIBS} SOURCES
  control_codes.cpp plugin_loader.cpp profile_reader.cpp profile_shelf.cpp value_meaning.cpp)
devhost_folder(history LINKS devhost_profile SQLite::SQLite3 SOURCES
  file_room.cpp history_formats.cpp history_printout.cpp history_store.cpp history_time.cpp
  energy_buckets.cpp history_writer.cpp record_decoder.cpp record_numbers.cpp record_time.cpp
  sqlite_look.cpp sqlite_schema.cpp)
# The event log and its lines, which every service above writes or reads.
devhost_folder(events LINKS devhost_history SOURCES
  event_level.cpp event_log.cpp frame_trace.cpp snapshot_text.cpp)
# The control socket, the web server and MQTT wait on the service loop, an
# Asio io_context.
devhost_folder(serve LINKS devhost_events Boost::headers Threads::Threads SOURCES
  alarm_facts.cpp alarm_log.cpp change_events.cpp
  alarm_board.cpp check_command.cpp control_request.cpp controller.cpp descriptor_budget.cpp
  device_access.cpp device_health.cpp device_probe.cpp device_setup.cpp link_loops.cpp
  link_wakeup.cpp link_worker.cpp live_host.cpp plugin_dir.cpp register_access.cpp
  run_bound.cpp scan_command.cpp scan_plan.cpp scan_probe.cpp service_loop.cpp
  settings_shape_check.cpp stdout_capture.cpp trace_switch.cpp)

# The services around a controller, none of which knows another.
devhost_folder(control LINKS devhost_serve SOURCES
  control_requests.cpp control_socket.cpp controller_socket.cpp ctl_client.cpp pending_reply.cpp
  ctl_register_commands.cpp register_requests.cpp write_verdict.cpp)
# The northbound side: events to an MQTT broker through an SQLite outbox,
# control requests back from it.
devhost_folder(mqtt LINKS devhost_serve PkgConfig::MOSQUITTO SOURCES
  mqtt_bridge.cpp mqtt_connection.cpp mqtt_control.cpp mqtt_messages.cpp outbox.cpp outbox_sender.cpp)
# The terminal: the live view, and the plug-ins' output kept off it.
devhost_folder(view LINKS devhost_serve SOURCES
  cell_layout.cpp display_width.cpp frame_fit.cpp header_fields.cpp live_view.cpp screen_text.cpp
  stdout_diversion.cpp value_cells.cpp wrapped_lines.cpp)

# The web server: the page, /metrics and the JSON API, over Boost.Beast. The
# page's files and Debian's dygraphs are built in.
find_path(YD_DYGRAPHS_DIR dygraph.min.js PATHS /usr/share/javascript/dygraphs NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT YD_DYGRAPHS_DIR)
  message(FATAL_ERROR "devhost's page plots with Debian's dygraphs: install libjs-dygraphs "
    "(scripts/install-deps.sh does)")
endif()
set(yd_web ${CMAKE_CURRENT_LIST_DIR}/http/web)
# The page's script is its parts one after the other, in this order: what
# a part uses comes before it.
set(yd_page_scripts common.js patch.js alarms.js devices.js plot.js energy.js page.js)
list(TRANSFORM yd_page_scripts PREPEND ${yd_web}/)
string(REPLACE ";" "+" yd_page_script "${yd_page_scripts}")
set(yd_web_files
  /index.html@${yd_web}/index.html
  /page.css@${yd_web}/page.css
  /page.js@${yd_page_script})
list(APPEND yd_web_files
  /dygraphs/dygraph.min.js@${YD_DYGRAPHS_DIR}/dygraph.min.js
  /dygraphs/dygraph.min.css@${YD_DYGRAPHS_DIR}/dygraph.min.css)
set(yd_web_depends)
foreach(entry ${yd_web_files})
  string(REGEX REPLACE "^[^@]*@" "" files ${entry})
  string(REPLACE "+" ";" files "${files}")
  list(APPEND yd_web_depends ${files})
endforeach()
string(REPLACE ";" "," yd_web_list "${yd_web_files}")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/generated/web_assets.cpp
  COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/generated/web_assets.cpp
    -DFILES=${yd_web_list} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedWebAssets.cmake
  DEPENDS ${yd_web_depends} ${PROJECT_SOURCE_DIR}/cmake/EmbedWebAssets.cmake VERBATIM)
# HTTPS is OpenSSL's, through Beast's TLS stream, in tls_session.cpp alone.
devhost_folder(http LINKS devhost_serve Boost::headers Threads::Threads ZLIB::ZLIB OpenSSL::SSL
  SOURCES
  alarms_json.cpp bearer_token.cpp client_slots.cpp content_coding.cpp device_json.cpp
  device_overview.cpp device_view.cpp device_watch.cpp energy_query.cpp failed_logins.cpp
  history_query.cpp history_thinning.cpp http_access.cpp http_server.cpp login_page.cpp
  login_sessions.cpp metrics_text.cpp process_figures.cpp status_counts.cpp tls_session.cpp
  url_query.cpp web_routes.cpp web_service.cpp)
target_sources(devhost_http PRIVATE ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)

# The program: its commands, and `run` putting the services together.
add_executable(devhost ${CMAKE_CURRENT_LIST_DIR}/program/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program/command_line_mistake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program/run_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program/service_notifier.cpp)
# Where an install puts the plug-ins, relative to where it puts devhost: no
# path of the build is compiled in.
file(RELATIVE_PATH yd_installed_plugins ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR}/devhost/plugins)
target_compile_definitions(devhost PRIVATE YD_INSTALLED_PLUGIN_DIR="${yd_installed_plugins}")
target_link_libraries(devhost PRIVATE devhost_control devhost_mqtt devhost_view devhost_http
  PkgConfig::SYSTEMD CLI11::CLI11 yd_version yd_warnings)
add_dependencies(devhost yd2010)

if(YD_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Asio's handler fences are ones ThreadSanitizer does not model; GCC says
  # so for each. What the service loop's handlers share is the loop's
  # thread's alone, or atomic, or under a mutex.
  foreach(target devhost_serve devhost_control devhost_mqtt devhost_http devhost)
    target_compile_options(${target} PRIVATE -Wno-tsan)
  endforeach()
endif()
