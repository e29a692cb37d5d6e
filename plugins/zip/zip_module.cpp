// The zip module: libzip's functions for the course archive's writer, through one export.

#include "zip_functions.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT std::uint64_t kelmor_zip_interface()
{
    return kKelmorZipInterface;
}

extern "C" Q_DECL_EXPORT const KelmorZipFunctions *kelmor_zip_functions()
{
#define KELMOR_ZIP_ADDRESS(name) &::name,
    static const KelmorZipFunctions functions{KELMOR_ZIP_FUNCTIONS(KELMOR_ZIP_ADDRESS)};
#undef KELMOR_ZIP_ADDRESS
    return &functions;
}
