# Embeds the page into a generated C++ source (see tools/embed/embed.cpp).
#
#   tkw_embed_page(<out_var> PAGE_DIR <dir> OUTPUT <file.cpp>)
#
# Compresses the five page files with brotli and carries the 32x32 window
# icon as raw RGBA. Missing inputs fail the build, naming the file.

set(TKW_EMBED_DIR "${CMAKE_CURRENT_LIST_DIR}/../tools/embed")

if(NOT TARGET tockwell_embed AND CMAKE_CROSSCOMPILING)
  # The tool runs during the build: build it with the host's compiler.
  include(ExternalProject)
  set(tkw_embed_host_dir "${CMAKE_BINARY_DIR}/embed-host")
  ExternalProject_Add(tockwell_embed_host
    SOURCE_DIR "${TKW_EMBED_DIR}"
    BINARY_DIR "${tkw_embed_host_dir}"
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    BUILD_BYPRODUCTS "${tkw_embed_host_dir}/tockwell_embed"
    INSTALL_COMMAND "")
  add_executable(tockwell_embed IMPORTED GLOBAL)
  set_target_properties(tockwell_embed PROPERTIES
    IMPORTED_LOCATION "${tkw_embed_host_dir}/tockwell_embed")
  add_dependencies(tockwell_embed tockwell_embed_host)
elseif(NOT TARGET tockwell_embed)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TKW_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  add_executable(tockwell_embed "${TKW_EMBED_DIR}/embed.cpp")
  target_compile_features(tockwell_embed PRIVATE cxx_std_20)
  target_link_libraries(tockwell_embed PRIVATE PkgConfig::TKW_BROTLIENC)
endif()

function(tkw_embed_page out_var)
  cmake_parse_arguments(ARG "" "PAGE_DIR;OUTPUT" "" ${ARGN})
  # key | file below the page folder | Content-Type
  set(assets
      "/index.html|index.html|text/html"
      "/renderer.js|renderer.js|text/javascript"
      "/styles.css|styles.css|text/css"
      "/assets/tkw-icon.png|assets/tkw-icon.png|image/png"
      "/assets/tkw-icon.ico|assets/tkw-icon.ico|image/vnd.microsoft.icon")
  set(icon "${ARG_PAGE_DIR}/assets/tkw-icon-32.rgba")

  set(args "")
  set(inputs "")
  set(missing "")
  foreach(entry IN LISTS assets)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 key)
    list(GET parts 1 rel)
    list(GET parts 2 type)
    set(file "${ARG_PAGE_DIR}/${rel}")
    list(APPEND args --asset "${key}" "${file}" "${type}")
    list(APPEND inputs "${file}")
  endforeach()
  list(APPEND args --raw kWindowIconRgba "${icon}" 4096)
  list(APPEND inputs "${icon}")

  foreach(file IN LISTS inputs)
    if(NOT EXISTS "${file}")
      list(APPEND missing "${file}")
    endif()
  endforeach()
  if(missing)
    # Not fatal here: the page is written alongside the shell. The build
    # step below stops with "No rule to make target <file>" until it exists.
    string(REPLACE ";" "\n  " missing_text "${missing}")
    message(WARNING "page files missing, the embedded-asset build step will fail:\n  ${missing_text}")
  endif()

  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND tockwell_embed "${ARG_OUTPUT}" ${args}
    DEPENDS tockwell_embed ${inputs}
    COMMENT "Embedding the page (brotli)"
    VERBATIM)
  set(${out_var} "${ARG_OUTPUT}" PARENT_SCOPE)
endfunction()
