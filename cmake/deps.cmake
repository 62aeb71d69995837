# Every outside library, found once, as GLOBAL imported targets so any folder can link them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(wf_pkg name module)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
endfunction()

# OpenSSL through pkg-config, under the names FindOpenSSL would give, so that its libraries can
# be made lazy below like the others (FindOpenSSL's targets name their file directly).
wf_pkg(OPENSSL_CRYPTO "libcrypto>=3")
wf_pkg(OPENSSL_SSL "libssl>=3")
add_library(OpenSSL::Crypto INTERFACE IMPORTED GLOBAL)
target_link_libraries(OpenSSL::Crypto INTERFACE PkgConfig::OPENSSL_CRYPTO)
add_library(OpenSSL::SSL INTERFACE IMPORTED GLOBAL)
target_link_libraries(OpenSSL::SSL INTERFACE PkgConfig::OPENSSL_SSL OpenSSL::Crypto)

wf_pkg(GLIB glib-2.0)
wf_pkg(GIO gio-2.0)
wf_pkg(SQLITE sqlite3)
# wf_archive_where_asked(<pkg-config prefix> <name> <property>): a program whose <property> is ON
# links lib<name>.a, where that archive is installed, in place of the shared library lib<name>.so
# (or its lazy trampolines), with what the archive needs itself as pkg-config names it. Sets
# WF_<NAME>_ARCHIVE to the archive, or to nothing when there is none.
function(wf_archive_where_asked prefix name property)
  string(TOUPPER "${name}" upper)
  find_library(archive NAMES lib${name}.a HINTS ${${prefix}_LIBRARY_DIRS} NO_CACHE)
  if(NOT archive)
    set(WF_${upper}_ARCHIVE "" PARENT_SCOPE)
    return()
  endif()
  set(WF_${upper}_ARCHIVE "${archive}" PARENT_SCOPE)
  set(asked "$<BOOL:$<TARGET_PROPERTY:${property}>>")
  get_target_property(items PkgConfig::${prefix} INTERFACE_LINK_LIBRARIES)
  set(rewritten "")
  foreach(item IN LISTS items)
    if(item MATCHES "lib${name}\\.so")
      list(APPEND rewritten "$<IF:${asked},${archive},${item}>")
    else()
      list(APPEND rewritten "${item}")
    endif()
  endforeach()
  foreach(library IN LISTS ${prefix}_STATIC_LIBRARIES)
    if(NOT library STREQUAL name)
      list(APPEND rewritten "$<${asked}:${library}>")
    endif()
  endforeach()
  set_target_properties(PkgConfig::${prefix} PROPERTIES INTERFACE_LINK_LIBRARIES "${rewritten}")
endfunction()

# The command-line program has SQLite linked in (WF_STATIC_SQLITE): every command opens the
# store, and the shared library, bound at load and calling its own exported functions through
# the loader's tables, costs each start some 1,500 symbol look-ups before main. The archive comes
# from the same package: the same release and build options.
wf_archive_where_asked(SQLITE sqlite3 WF_STATIC_SQLITE)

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

# What a command uses only when it needs it (the network, MIME, OpenPGP and S/MIME, the search
# index, calendars, the keyring, notifications, Unicode beyond ASCII) loads on first use in the
# programs that ask for it (wrenfold-cli). SQLite stays named at start (every command opens the
# store), and so does Xapian, whose classes and constants our code uses (a trampoline serves
# functions, not data). ICU is only called (its type information is not used: util/text_case).
include(${CMAKE_CURRENT_LIST_DIR}/lazy_libraries.cmake)
wf_lazy_libraries(PkgConfig::OPENSSL_CRYPTO PkgConfig::OPENSSL_SSL PkgConfig::CURL
  PkgConfig::GLIB PkgConfig::GIO PkgConfig::GMIME PkgConfig::ZSTD PkgConfig::RNP PkgConfig::ICU
  PkgConfig::PUGIXML PkgConfig::ICAL PkgConfig::PSL PkgConfig::PCRE2
  PkgConfig::NOTIFY PkgConfig::SECRET PkgConfig::CARES
  # Asio's TLS support unloads OpenSSL's configuration modules at exit, loaded or not.
  IF_LOADED CONF_modules_unload)
# zstd too (WF_STATIC_ZSTD), where a program asks: every search decodes its hits' stored fields
# with it, and loading the shared library on the first hit cost more than its code.
wf_archive_where_asked(ZSTD zstd WF_STATIC_ZSTD)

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

# The desktop program (and what measures its start) loads as the command-line program does the
# libraries that only the commands use, on first use: the network, MIME, OpenPGP, calendars and
# notifications wait for the first call into them (the sync starts seconds after the window), and
# with them some thirty libraries they bring. Those that GTK and WebKit load and call anyway stay
# named, and so does every library the window needs before its first rows (the store's SQLite,
# Xapian, ICU are not lazy anywhere).
set(WF_WINDOW_EAGER_LIBRARIES libglib-2.0.so.0 libgio-2.0.so.0 libgobject-2.0.so.0
    libpcre2-8.so.0 libpsl.so.5 libzstd.so.1 libsecret-1.so.0)
function(wf_load_as_the_window target)
  wf_load_webkit_voice_first(${target})
  set_target_properties(${target} PROPERTIES WF_LAZY_LIBRARIES ON
                        WF_LAZY_LIBRARIES_EXCEPT "${WF_WINDOW_EAGER_LIBRARIES}")
endfunction()
