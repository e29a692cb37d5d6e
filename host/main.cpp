// The Kelmor program. Everything it does lives in the host library (host_entry.cpp).

#include "host_entry.h"

int main(int argc, char *argv[])
{
    return kelmor::host::runHost(argc, argv);
}
