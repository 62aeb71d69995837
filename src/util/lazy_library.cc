#include "util/lazy_library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

// One lazily loaded library as its generated trampolines lay it out (cmake/gen_lazy_stubs.cmake
// writes the same fields in this order).
extern "C" struct wf_lazy_library {
    const char* soname;
    const char* names;             // the function names, each ended by '\0'
    const std::uint32_t* offsets;  // where each name starts in `names`
    void** slots;                  // where each trampoline jumps once bound; null before
    std::size_t count;
    void* handle;  // dlopen's handle once loaded; guarded by g_bind_mutex
};

// Called by a trampoline's binder (while its slot is null) with the caller's argument registers
// saved: loads the library when it is not yet, finds the function, points the trampoline's slot
// at it and returns it. An index marked with kIfLoaded (a clean-up function) loads nothing:
// while its library is not loaded it is answered by a function that does nothing and returns 0.
extern "C" void* wf_lazy_bind(wf_lazy_library* library, std::size_t index);

namespace wf::lazy {
namespace {

std::mutex g_bind_mutex;  // guards every library's handle and the loading itself

constexpr std::size_t kIfLoaded = std::size_t{1} << 30;  // pushed as a sign-extended imm32

// Stands in for a clean-up function of a library that was never loaded: nothing to clean up.
// Returns 0 in the return register for callers that read one.
long nothing_to_do() {
    return 0;
}

struct LoadAction {
    const char* soname;
    void (*action)();
    bool done;
};
std::mutex g_actions_mutex;  // guards the list actions() returns
std::vector<LoadAction>& actions() {
    static std::vector<LoadAction> list;
    return list;
}

// "cannot load libx.so.1: why" or "cannot find f in libx.so.1: why", as the loader would say.
[[noreturn]] void cannot_bind(const char* verb, const char* name, const char* soname) {
    const char* why = dlerror();
    if (*name)
        std::fprintf(stderr, "wrenfold: cannot %s %s in %s: %s\n", verb, name, soname,
                     why ? why : "not found");
    else
        std::fprintf(stderr, "wrenfold: cannot %s %s: %s\n", verb, soname, why ? why : "not found");
    std::fflush(stderr);
    std::_Exit(127);
}

// Runs, one at a time and outside the lock, each pending action whose library is now present.
// An action may itself load libraries (and so come back here): each is taken before it runs.
void run_ready_actions() {
    for (int round = 0; round < 64; ++round) {
        void (*ready)() = nullptr;
        {
            std::lock_guard lock(g_actions_mutex);
            for (LoadAction& a : actions()) {
                if (!a.done && is_loaded(a.soname)) {
                    a.done = true;
                    ready = a.action;
                    break;
                }
            }
        }
        if (!ready) return;
        ready();
    }
}

}  // namespace

bool is_loaded(const char* soname) {
    // Among the loaded objects, by the name each was loaded under: its soname, as the loader
    // names the libraries it brings in and the trampolines name theirs. dlopen with RTLD_NOLOAD
    // would answer too, but reads the loader's cache of library paths to do so.
    struct Search {
        std::string_view soname;
        bool found = false;
    } search{soname};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            const std::size_t slash = path.rfind('/');
            s->found =
                (slash == std::string_view::npos ? path : path.substr(slash + 1)) == s->soname;
            return s->found ? 1 : 0;
        },
        &search);
    return search.found;
}

void when_loaded(const char* soname, void (*action)()) {
    {
        std::lock_guard lock(g_actions_mutex);
        actions().push_back(LoadAction{soname, action, false});
    }
    run_ready_actions();
}

}  // namespace wf::lazy

extern "C" void* wf_lazy_bind(wf_lazy_library* library, std::size_t index) {
    const bool only_if_loaded = (index & wf::lazy::kIfLoaded) != 0;
    index &= ~wf::lazy::kIfLoaded;
    const char* name = library->names + library->offsets[index];
    void* function = nullptr;
    bool loaded_now = false;
    {
        std::lock_guard lock(wf::lazy::g_bind_mutex);
        // The slot stays null: once the library is loaded, the next call binds it.
        if (!library->handle && only_if_loaded)
            return reinterpret_cast<void*>(&wf::lazy::nothing_to_do);
        if (!library->handle) {
            // Global, as a library named at start would be: what it brings in serves the
            // libraries loaded after it too.
            library->handle = dlopen(library->soname, RTLD_NOW | RTLD_GLOBAL);
            if (!library->handle) wf::lazy::cannot_bind("load", "", library->soname);
            loaded_now = true;
        }
        function = dlsym(library->handle, name);
        if (!function) wf::lazy::cannot_bind("find", name, library->soname);
        // Read by the trampolines without the lock: one aligned word, seen whole or not at all.
        __atomic_store_n(&library->slots[index], function, __ATOMIC_RELEASE);
    }
    if (loaded_now) wf::lazy::run_ready_actions();
    return function;
}
