#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own D-Bus session bus with an unlocked
# gnome-keyring (the Secret Service), a virtual X display, and temporary HOME and data folders.
# Nothing the tests do reaches the user's own session, keyring or files.
#
#   scripts/test-env.sh COMMAND [ARGS...]
set -euo pipefail

if [ -z "${QUARVEL_TEST_ENV_INNER:-}" ]; then
  export QUARVEL_TEST_ENV_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d /tmp/quarvel-test-env.XXXXXX)
display_pid=""
cleanup() {
  [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true
  # gnome-keyring-daemon leaves by itself when dbus-run-session closes its bus.
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
# Runs of several checkouts share the machine; each gets its own temporary folder, so no run
# can pick or remove another's temporary files.
export TMPDIR="$scratch/tmp"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# An empty password makes the keyring prompt, and every store then fails: give it one.
eval "$(printf 'quarvel-test-keyring\n' | gnome-keyring-daemon --daemonize --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL

# A virtual display for the editor, file dialogs and drags.
if [ -z "${QUARVEL_USE_REAL_DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 &
      display_pid=$!
      export DISPLAY=":$n"
      for _ in $(seq 1 50); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
      done
      break
    fi
  done
  # JUCE looks up the window-manager atoms without creating them and sends a window property
  # with atom 0 when they are missing (no window manager has run on a fresh Xvfb): create them
  # once. -noreset keeps them after this short-lived client disconnects.
  python3 - <<'PY'
import ctypes
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
if display:
    for name in ("WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE "
                 "_NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_WINDOW_TYPE_NORMAL "
                 "_NET_WM_WINDOW_TYPE_COMBO _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_ABOVE _MOTIF_WM_HINTS").split():
        x11.XInternAtom(display, name.encode(), 0)
    x11.XCloseDisplay(display)
PY
fi

# WebKit's sandbox as root leaves /.flatpak-info behind, which makes every GLib program on the
# machine believe it runs inside Flatpak; never let a stale one poison the run.
[ "$(id -u)" -eq 0 ] && [ -f /.flatpak-info ] && [ ! -s /.flatpak-info ] && rm -f /.flatpak-info

"$@"
