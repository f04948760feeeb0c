# The browser build's page (emcmake): the program as brakenfold.js and brakenfold.wasm, beside
# them index.html (platform/app/PlatformWeb.html) and the carried MAINICON as the page's icon.
set_target_properties(brakenfold PROPERTIES SUFFIX ".js")
# The in-memory file system (where the shot's sound is written) stays reachable from the page as
# Module.FS, for the tests and anyone curious.
target_link_options(brakenfold PRIVATE -sENVIRONMENT=web -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=0
                    -sEXPORTED_RUNTIME_METHODS=FS)

set(BF_PAGE_TITLE "Brakenfold")
set(BF_PAGE_ICON "brakenfold.ico")
set(BF_PAGE_SCRIPT "brakenfold.js")
set(BF_PAGE_WASM "brakenfold.wasm")
configure_file(${CMAKE_SOURCE_DIR}/platform/app/PlatformWeb.html ${CMAKE_BINARY_DIR}/index.html @ONLY)

# The icon the program carries (assets/catalogue.txt names it MAINICON), as the page's icon
# from the first moment; the program sets the same picture again once it runs.
file(STRINGS ${CMAKE_SOURCE_DIR}/assets/catalogue.txt icon_line REGEX "^MAINICON[ \t]")
string(REGEX REPLACE "^MAINICON[ \t]+([^ \t]+).*$" "\\1" icon_file "${icon_line}")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${BF_PAGE_ICON}
                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/assets/${icon_file} ${CMAKE_BINARY_DIR}/${BF_PAGE_ICON}
                   DEPENDS ${CMAKE_SOURCE_DIR}/assets/${icon_file} VERBATIM)
add_custom_target(bf_page_icon ALL DEPENDS ${CMAKE_BINARY_DIR}/${BF_PAGE_ICON})
