// The GDK lock. Every call into GTK from a thread other than the main loop's, and the main loop
// itself, runs inside it. This is the one place that touches the toolkit's lock functions.
#ifndef VEK_GUI_SHELL_GDK_LOCK_H
#define VEK_GUI_SHELL_GDK_LOCK_H

// Installs the toolkit's default lock functions. Call once, before any other toolkit call.
void gdk_lock_init();

// Holds the GDK lock for its lifetime. The lock is not recursive: a thread that already holds
// it (every widget callback does) must not take it again.
class GdkLock {
 public:
  GdkLock();
  ~GdkLock();
  GdkLock(const GdkLock&) = delete;
  GdkLock& operator=(const GdkLock&) = delete;
};

// Take and release the lock as plain functions, for code outside the GUI library that locks
// through a hook (the extension-file writer's log line).
void gdk_lock_enter();
void gdk_lock_leave();

#endif  // VEK_GUI_SHELL_GDK_LOCK_H
