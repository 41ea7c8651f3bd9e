// core.h - the inside of the BFILE extension, as the exported C surface and the test
// stand-ins of the extension see it.
//
// The extension is built in two parts: a static core (everything under this folder) and a
// thin extern "C" surface (capi/exports.cpp, capi/entry.cpp) that forwards to it. Test
// stand-ins link the same core behind a surface of their own, so that they can change what
// one call or one SQL function gives while everything else stays real.
#ifndef BFILE_CORE_H
#define BFILE_CORE_H

#include "capi/api.h"
#include "connection/connection_state.h"
#include "sql/load.h"

#endif // BFILE_CORE_H
