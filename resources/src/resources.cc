/*
 * Registers the resources from a global function, because Q_INIT_RESOURCE cannot be used inside a
 * namespace.
 */
#include "partexa/resources/resources.h"

#include <QtGlobal>

static void InitPartexaResources() { Q_INIT_RESOURCE(partexa); }

namespace partexa {

void InitResources() { InitPartexaResources(); }

}  // namespace partexa
