// What GCC 12's headers reach for in the C and C++ runtimes that a
// controller's older userland (glibc 2.31, GCC 10's libstdc++) lacks, defined
// in the plug-in itself. The version script keeps both local, so the plug-in
// binds to these and the host process's runtime is left as it is.
#include <new>
#include <vector>  // declares std::__throw_bad_array_new_length
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

#if defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE >= 11
namespace std {
// Inline allocator code calls this for a size beyond max_size(); libstdc++
// has it only from GLIBCXX_3.4.29.
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
}  // namespace std
#endif

#if defined(__GLIBCXX__) && __has_include(<sys/single_threaded.h>)
// Where the headers know glibc 2.32's flag, libstdc++'s inline reference
// counting skips its atomics while it is set. Never set here, so the plug-in
// always counts atomically: correct with or without threads, on any glibc.
extern "C" {
char __libc_single_threaded = 0;
}
#endif
