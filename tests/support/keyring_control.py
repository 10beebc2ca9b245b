#!/usr/bin/python3
"""Drives a real gnome-keyring-daemon on the session bus of
DBUS_SESSION_BUS_ADDRESS, for tests:

    keyring_control.py lock                 locks the login collection
    keyring_control.py unlock PASSWORD      unlocks it without a prompt
    keyring_control.py prompter --ready-file PATH
        stands in for the desktop's unlock dialog and answers every prompt
        with Cancel (as a user pressing Escape), writing "prompt cancelled"
        to stderr each time; runs until SIGTERM.
"""
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SECRETS = 'org.freedesktop.secrets'
ROOT = '/org/freedesktop/secrets'
LOGIN = ROOT + '/collection/login'


def service(bus):
    return bus.get_object(SECRETS, ROOT)


def lock(bus):
    service(bus).Lock([dbus.ObjectPath(LOGIN)], dbus_interface='org.freedesktop.Secret.Service')


def unlock(bus, password):
    svc = service(bus)
    _, session = svc.OpenSession('plain', dbus.String('', variant_level=1),
                                 dbus_interface='org.freedesktop.Secret.Service')
    secret = dbus.Struct((session, dbus.ByteArray(b''), dbus.ByteArray(password.encode()), 'text/plain'),
                         signature='oayays')
    svc.UnlockWithMasterPassword(dbus.ObjectPath(LOGIN), secret,
                                 dbus_interface='org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface')


PROMPTER_IFACE = 'org.gnome.keyring.internal.Prompter'
CALLBACK_IFACE = 'org.gnome.keyring.internal.Prompter.Callback'


class Prompter(dbus.service.Object):
    """The desktop's prompter as the keyring sees it, with a user who cancels."""

    def __init__(self, bus):
        super().__init__(bus, '/org/gnome/keyring/Prompter')
        self.bus = bus

    def ready(self, sender, callback, reply):
        obj = self.bus.get_object(sender, callback)
        obj.PromptReady(reply, dbus.Dictionary({}, signature='sv'), '', dbus_interface=CALLBACK_IFACE,
                        reply_handler=lambda *a: None, error_handler=lambda *a: None)

    @dbus.service.method(PROMPTER_IFACE, in_signature='o', out_signature='', sender_keyword='sender')
    def BeginPrompting(self, callback, sender=None):
        GLib.idle_add(lambda: self.ready(sender, callback, '') and False)

    @dbus.service.method(PROMPTER_IFACE, in_signature='osa{sv}s', out_signature='', sender_keyword='sender')
    def PerformPrompt(self, callback, kind, properties, exchange, sender=None):
        sys.stderr.write('prompt cancelled\n')
        sys.stderr.flush()
        GLib.idle_add(lambda: self.ready(sender, callback, 'no') and False)

    @dbus.service.method(PROMPTER_IFACE, in_signature='o', out_signature='', sender_keyword='sender')
    def StopPrompting(self, callback, sender=None):
        obj = self.bus.get_object(sender, callback)
        obj.PromptDone(dbus_interface=CALLBACK_IFACE, reply_handler=lambda *a: None, error_handler=lambda *a: None)


def prompter(ready_file):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = Prompter(bus)
    names = [dbus.service.BusName(n, bus) for n in
             ('org.gnome.keyring.SystemPrompter', 'org.gnome.keyring.PrivatePrompter')]
    loop = GLib.MainLoop()
    signal.signal(signal.SIGTERM, lambda *a: loop.quit())
    with open(ready_file, 'w') as f:
        f.write('ready\n')
    loop.run()
    del keep, names


def main(argv):
    if argv[1:2] == ['prompter']:
        prompter(argv[argv.index('--ready-file') + 1])
        return 0
    bus = dbus.SessionBus()
    if argv[1:2] == ['lock']:
        lock(bus)
    elif argv[1:2] == ['unlock']:
        unlock(bus, argv[2])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
