# The values that C++, the injected bridge script and the page must agree on.
# They live in shell/core/contracts.json (the version in project()); this file
# turns them into CMake variables for identity.h.in and the bridge script.
#
#   tkw_read_contracts()   sets TKW_* variables in the caller's scope
#
# Origins per platform: WebView2 serves custom schemes as http://<name>.localhost,
# WebKitGTK as <name>://localhost. The Linux names never change: the page's
# local storage belongs to the origin.

set(TKW_CONTRACTS_FILE "${CMAKE_CURRENT_LIST_DIR}/../shell/core/contracts.json")

function(tkw_read_contracts)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${TKW_CONTRACTS_FILE}" "${PROJECT_SOURCE_DIR}/package.json")
  file(READ "${TKW_CONTRACTS_FILE}" json)
  foreach(key appScheme localFileScheme bridgePath trayHideStartEvent trayHideResetEvent
              trayHideDelayMs occlusionEvent displaysEvent screenSaverEvent windowBackground
              openSettingsEvent settingsFragment screenSaverFragment)
    string(JSON value GET "${json}" ${key})
    set(TKW_${key} "${value}" PARENT_SCOPE)
    set(${key} "${value}")
  endforeach()
  string(JSON key_count LENGTH "${json}" preferenceKeys)
  if(NOT key_count EQUAL 3)
    message(FATAL_ERROR "contracts.json: preferenceKeys must name the three preferences")
  endif()
  foreach(i RANGE 2)
    string(JSON value GET "${json}" preferenceKeys ${i})
    set(TKW_preferenceKey${i} "${value}" PARENT_SCOPE)
  endforeach()

  if(NOT windowBackground MATCHES "^#([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])$")
    message(FATAL_ERROR "contracts.json: windowBackground must be #rrggbb in lower case")
  endif()
  math(EXPR r "0x${CMAKE_MATCH_1}")
  math(EXPR g "0x${CMAKE_MATCH_2}")
  math(EXPR b "0x${CMAKE_MATCH_3}")
  set(TKW_windowBackgroundRgba "${r}, ${g}, ${b}, 255" PARENT_SCOPE)

  if(WIN32)
    set(platform windows)
    set(app_origin "http://${appScheme}.localhost")
    set(local_origin "http://${localFileScheme}.localhost")
  else()
    set(platform linux)
    set(app_origin "${appScheme}://localhost")
    set(local_origin "${localFileScheme}://localhost")
  endif()
  set(TKW_platform "${platform}" PARENT_SCOPE)
  set(TKW_appOrigin "${app_origin}" PARENT_SCOPE)
  set(TKW_localFileUrlPrefix "${local_origin}/" PARENT_SCOPE)

  # The bridge script's configuration, as JSON.
  string(JSON bridge_config SET "{}" platform "\"${platform}\"")
  if(NOT WIN32)
    # WebKit: the script's requests go to the application origin, under a
    # key the shell puts in when it injects the script.
    string(JSON bridge_config SET "${bridge_config}" endpoint
           "\"${app_origin}${bridgePath}__TOCKWELL_BRIDGE_KEY__/\"")
  endif()
  string(JSON bridge_config SET "${bridge_config}" localFilePrefix "\"${local_origin}/\"")
  set(TKW_bridgeConfig "${bridge_config}" PARENT_SCOPE)

  # package.json is npm's view of the same program: it must not drift.
  file(READ "${PROJECT_SOURCE_DIR}/package.json" package)
  string(JSON package_version GET "${package}" version)
  if(NOT package_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "package.json says version ${package_version}, CMake's project() "
                        "says ${PROJECT_VERSION}: project() is the one to change, then package.json")
  endif()
endfunction()

# Writes the bridge script with its configuration filled in.
function(tkw_configure_bridge_script input output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
  file(READ "${input}" script)
  string(REPLACE "__TOCKWELL_BRIDGE_CONFIG__" "${TKW_bridgeConfig}" script "${script}")
  file(WRITE "${output}.tmp" "${script}")
  file(COPY_FILE "${output}.tmp" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.tmp")
endfunction()
