// A small on-demand module for the loader's tests, built twice (tests/CMakeLists.txt): once
// stating the interface version KELMOR_TEST_MODULE_INTERFACE, once stating none, as a module
// built before the check would.

#include <QtGlobal>

#include <cstdint>

extern "C" {

#ifdef KELMOR_TEST_MODULE_INTERFACE
Q_DECL_EXPORT std::uint64_t kelmor_test_module_interface()
{
    return KELMOR_TEST_MODULE_INTERFACE;
}
#endif

Q_DECL_EXPORT int kelmor_test_module_answer()
{
    return 42;
}

} // extern "C"
