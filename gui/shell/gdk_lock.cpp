// The toolkit still offers its global lock for programs with worker threads, but marks the
// functions deprecated; this file alone uses them, so only here are the warnings silenced.
#include "gui/shell/gdk_lock.h"

#include <gdk/gdk.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void gdk_lock_init() { gdk_threads_init(); }

GdkLock::GdkLock() { gdk_threads_enter(); }

GdkLock::~GdkLock() { gdk_threads_leave(); }

void gdk_lock_enter() { gdk_threads_enter(); }

void gdk_lock_leave() { gdk_threads_leave(); }

#pragma GCC diagnostic pop
