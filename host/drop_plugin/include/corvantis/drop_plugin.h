#ifndef CORVANTIS_DROP_PLUGIN_H
#define CORVANTIS_DROP_PLUGIN_H
/* The drag-and-drop plug-in: files dropped on the engine's view go to the application. */

#include "corvantis/engine.h"

#if defined(CORVANTIS_DROP_PLUGIN_BUILD)
#define CORVANTIS_DROP_PLUGIN_API __declspec(dllexport)
#else
#define CORVANTIS_DROP_PLUGIN_API __declspec(dllimport)
#endif

#define CORVANTIS_DROP_PLUGIN_NAME "corvantis_drop"

#ifdef __cplusplus
extern "C" {
#endif

/* Once, with the engine's registrar for CORVANTIS_DROP_PLUGIN_NAME. */
CORVANTIS_DROP_PLUGIN_API void corvantisDropPluginRegister(CorvPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#endif
