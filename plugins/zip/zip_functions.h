#pragma once

// The libzip functions the course archive's writer calls, handed over by the zip module
// (plugins/zip) when it is loaded, so that libzip and what it links (libcrypto, bzip2) are
// not mapped until the first export.

#include <zip.h>

#include <cstdint>

#define KELMOR_ZIP_FUNCTIONS(X)                                                                                        \
    X(zip_open)                                                                                                        \
    X(zip_close)                                                                                                       \
    X(zip_discard)                                                                                                     \
    X(zip_strerror)                                                                                                    \
    X(zip_error_init)                                                                                                  \
    X(zip_error_init_with_code)                                                                                        \
    X(zip_error_fini)                                                                                                  \
    X(zip_error_set)                                                                                                   \
    X(zip_error_strerror)                                                                                              \
    X(zip_error_to_data)                                                                                               \
    X(zip_file_add)                                                                                                    \
    X(zip_set_file_compression)                                                                                        \
    X(zip_source_buffer)                                                                                               \
    X(zip_source_function)                                                                                             \
    X(zip_source_free)                                                                                                 \
    X(zip_source_make_command_bitmap)                                                                                  \
    X(zip_stat_init)                                                                                                   \
    X(zip_register_progress_callback_with_state)

struct KelmorZipFunctions {
#define KELMOR_ZIP_MEMBER(name) decltype(&::name) name;
    KELMOR_ZIP_FUNCTIONS(KELMOR_ZIP_MEMBER)
#undef KELMOR_ZIP_MEMBER
};

// The module's export: `const KelmorZipFunctions *kelmor_zip_functions()`.
inline constexpr char kKelmorZipFunctions[] = "kelmor_zip_functions";

// The version of the table, which the module states as "kelmor_zip_interface": a number
// raised whenever a function's type changes, and the table's size, so that a function added
// or taken out changes it too (OnDemandModule refuses a module of another version).
inline constexpr std::uint64_t kKelmorZipInterface = (std::uint64_t(1) << 32) | sizeof(KelmorZipFunctions);
