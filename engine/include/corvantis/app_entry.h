#ifndef CORVANTIS_APP_ENTRY_H
#define CORVANTIS_APP_ENTRY_H
/* What the engine looks up in the application library. The entry builds the application inside the
   engine's view and returns it running; the stop function tears it down before the view goes. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CorvAppStart {
  int argumentCount;
  const char* const* arguments; /* UTF-8 */
  void* view;                   /* the engine's view (a QWidget) */
} CorvAppStart;

/* Null when the application could not start. */
typedef void* (*CorvAppEntry)(const CorvAppStart* start);
typedef void (*CorvAppStop)(void* app);

#define CORVANTIS_APP_DEFAULT_ENTRY "corvantisAppMain"
#define CORVANTIS_APP_STOP "corvantisAppStop"

/* How the application library exports the two. */
#if defined(_WIN32)
#define CORVANTIS_APP_EXPORT __declspec(dllexport)
#else
#define CORVANTIS_APP_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
}
#endif

#endif
