# Every outside library, found once, as GLOBAL imported targets so any folder can link them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)

function(wf_pkg name module)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
endfunction()

wf_pkg(GLIB glib-2.0)
wf_pkg(GIO gio-2.0)
wf_pkg(SQLITE sqlite3)
wf_pkg(CURL libcurl)
wf_pkg(GMIME gmime-3.0)
wf_pkg(ZSTD libzstd)
wf_pkg(RNP librnp)
wf_pkg(PUGIXML pugixml)
wf_pkg(ICAL libical)
wf_pkg(PSL libpsl)
wf_pkg(PCRE2 libpcre2-8)
wf_pkg(BROTLIENC libbrotlienc)
wf_pkg(BROTLIDEC libbrotlidec)
wf_pkg(ICU icu-uc icu-i18n)
wf_pkg(XAPIAN xapian-core)
wf_pkg(GTK gtk+-3.0)
wf_pkg(WEBKIT webkit2gtk-4.1)
wf_pkg(APPINDICATOR ayatana-appindicator3-0.1)
wf_pkg(KEYBINDER keybinder-3.0)
wf_pkg(NOTIFY libnotify)
wf_pkg(SECRET libsecret-1)
wf_pkg(CARES libcares)
wf_pkg(PSL libpsl)

find_package(nlohmann_json 3.11 REQUIRED)
# Standalone Asio is header-only; the date library's headers come from libhowardhinnant-date-dev.
add_library(wf_asio INTERFACE)
target_compile_definitions(wf_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(wf_asio INTERFACE Threads::Threads OpenSSL::SSL OpenSSL::Crypto)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Asio 1.22 looks for clang's coroutines in libc++'s <experimental/coroutine> only; with
  # libstdc++ they are in <coroutine>, which Asio then uses (ASIO_HAS_STD_COROUTINE).
  target_compile_definitions(wf_asio INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()

# WebKit's speech synthesis brings a voice library whose tables carry some 31,000 relocations to
# its own symbols. The loader resolves each through the libraries in load order (over 200 in a
# program with the window), so a program that names it first has it searched first and reaches
# main some 30 ms sooner. Only where the installed WebKit loads it anyway.
execute_process(COMMAND ldd "${pkgcfg_lib_WEBKIT_webkit2gtk-4.1}"
                OUTPUT_VARIABLE wf_webkit_deps ERROR_QUIET)
string(REGEX MATCH "libflite_cmu_time_awb\\.so\\.[0-9]+ => ([^ \n]+)" wf_voice_match
       "${wf_webkit_deps}")
set(WF_WEBKIT_VOICE_LIBRARY "${CMAKE_MATCH_1}")
function(wf_load_webkit_voice_first target)
  if(WF_WEBKIT_VOICE_LIBRARY)
    target_link_options(${target} BEFORE PRIVATE "LINKER:--push-state,--no-as-needed"
                        "${WF_WEBKIT_VOICE_LIBRARY}" "LINKER:--pop-state")
  endif()
endfunction()
