#ifndef CORVANTIS_ENGINE_H
#define CORVANTIS_ENGINE_H
/* The UI engine's C interface, as the host program uses it. Wide texts are UTF-16 and NUL-terminated;
   window handles are the platform's own (an HWND on Windows, the view's QWidget on Linux). */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(_WIN32)
#if defined(CORVANTIS_ENGINE_BUILD)
#define CORVANTIS_ENGINE_API __declspec(dllexport)
#else
#define CORVANTIS_ENGINE_API __declspec(dllimport)
#endif
#else
#define CORVANTIS_ENGINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CorvEngine* CorvEngineRef;
typedef struct CorvViewController* CorvViewControllerRef;
typedef struct CorvView* CorvViewRef;
typedef struct CorvPluginRegistrar* CorvPluginRegistrarRef;

/* The bundle as the host describes it. Paths are relative to the working directory. */
typedef struct CorvEngineProjectSettings {
  const char16_t* assetsPath;
  const char16_t* icuDataPath;
  const char16_t* appLibraryPath;
  const char* entryPointName; /* null or empty: the library's default entry */
  int entryArgumentCount;
  const char* const* entryArguments; /* UTF-8 */
  int setting0;
  int uiThreadPolicy; /* 0 none chosen, 1 merged, 2 separate */
  int setting2;
  int renderer; /* 1 the engine's own, 2 Skia */
  int setting4;
} CorvEngineProjectSettings;

typedef void (*CorvFrameCallback)(void* userData);

/* Null when the engine cannot be made from these settings. */
CORVANTIS_ENGINE_API CorvEngineRef corvEngineCreate(const CorvEngineProjectSettings* settings);
/* Destroys an engine that no view controller owns. */
CORVANTIS_ENGINE_API void corvEngineDestroy(CorvEngineRef engine);

/* Takes the engine in every case; null when the engine or its view cannot be made (the engine is then
   destroyed). Starting the engine loads the application library and runs its entry. */
CORVANTIS_ENGINE_API CorvViewControllerRef corvViewControllerCreate(int width, int height, CorvEngineRef engine);
/* Destroys the view and the engine. */
CORVANTIS_ENGINE_API void corvViewControllerDestroy(CorvViewControllerRef controller);
CORVANTIS_ENGINE_API CorvEngineRef corvViewControllerGetEngine(CorvViewControllerRef controller);
CORVANTIS_ENGINE_API CorvViewRef corvViewControllerGetView(CorvViewControllerRef controller);
CORVANTIS_ENGINE_API void corvViewControllerForceRedraw(CorvViewControllerRef controller);
/* Offers a message of the top-level window to the engine first. True when the engine handled it, with
   its result in *result. */
CORVANTIS_ENGINE_API bool corvViewControllerHandleTopLevelWindowMessage(CorvViewControllerRef controller,
                                                                        void* window, uint32_t message,
                                                                        uintptr_t wparam, intptr_t lparam,
                                                                        intptr_t* result);

CORVANTIS_ENGINE_API void* corvViewGetWindow(CorvViewRef view);

CORVANTIS_ENGINE_API CorvPluginRegistrarRef corvEngineGetRegistrarForPlugin(CorvEngineRef engine, const char* pluginName);
/* Calls `callback` once, after the next frame has been drawn. */
CORVANTIS_ENGINE_API void corvEngineSetNextFrameCallback(CorvEngineRef engine, CorvFrameCallback callback, void* userData);
CORVANTIS_ENGINE_API void corvEngineReloadSystemFonts(CorvEngineRef engine);

CORVANTIS_ENGINE_API CorvViewRef corvPluginRegistrarGetView(CorvPluginRegistrarRef registrar);
/* Hands files dropped on the view to the application: UTF-8 paths. */
CORVANTIS_ENGINE_API void corvPluginRegistrarDeliverDroppedFiles(CorvPluginRegistrarRef registrar,
                                                                 const char* const* paths, int count);

/* After the host has attached a console: the engine's own output streams follow the new handles. */
CORVANTIS_ENGINE_API void corvEngineResyncOutputStreams(void);
/* The DPI of a monitor (an HMONITOR on Windows); 96 when it cannot be told. */
CORVANTIS_ENGINE_API uint32_t corvEngineGetDpiForMonitor(void* monitor);

#ifdef __cplusplus
}
#endif

#endif
