#!/usr/bin/python3
"""A Secret Service with one collection ("default"), kept in memory, whose
unlock prompt the test answers when it likes: a keyring that asks the user
for a password, and a user who answers late (or never).

    fake_secret_service.py [--locked] [--ready-file PATH] [--end-bus PID]

SIGUSR1 answers every open prompt with "unlocked", SIGUSR2 dismisses them
(the user pressed Cancel). Each method call is written to stderr as one
line ("call Name"), so a test can tell what was asked. Runs on the session
bus of DBUS_SESSION_BUS_ADDRESS until SIGTERM or until the process that
started it ends; then it also ends the bus daemon given by --end-bus.
"""
import ctypes
import os
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE_IFACE = 'org.freedesktop.Secret.Service'
COLLECTION_IFACE = 'org.freedesktop.Secret.Collection'
ITEM_IFACE = 'org.freedesktop.Secret.Item'
PROMPT_IFACE = 'org.freedesktop.Secret.Prompt'
SESSION_IFACE = 'org.freedesktop.Secret.Session'
PROPS_IFACE = 'org.freedesktop.DBus.Properties'
ROOT = '/org/freedesktop/secrets'
COLLECTION_PATH = ROOT + '/collection/login'


def log(text):
    sys.stderr.write(text + '\n')
    sys.stderr.flush()


class IsLocked(dbus.DBusException):
    _dbus_error_name = 'org.freedesktop.Secret.Error.IsLocked'


class NotSupported(dbus.DBusException):
    _dbus_error_name = 'org.freedesktop.DBus.Error.NotSupported'


class NoSuchObject(dbus.DBusException):
    _dbus_error_name = 'org.freedesktop.Secret.Error.NoSuchObject'


class Props(dbus.service.Object):
    """Read-only properties per interface: props() -> {iface: {name: value}}."""

    def props(self):
        return {}

    @dbus.service.method(PROPS_IFACE, in_signature='ss', out_signature='v')
    def Get(self, iface, name):
        return self.props().get(iface, {})[name]

    @dbus.service.method(PROPS_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, iface):
        return dbus.Dictionary(self.props().get(iface, {}), signature='sv')

    @dbus.service.method(PROPS_IFACE, in_signature='ssv')
    def Set(self, iface, name, value):
        pass


class Session(dbus.service.Object):
    @dbus.service.method(SESSION_IFACE)
    def Close(self):
        self.remove_from_connection()


class Item(Props):
    def __init__(self, store, path, label, attributes, secret, content_type):
        super().__init__(store.bus, path)
        self.store, self.path = store, path
        self.label, self.attributes = label, dict(attributes)
        self.secret, self.content_type = bytes(secret), content_type

    def props(self):
        return {ITEM_IFACE: {
            'Locked': dbus.Boolean(self.store.locked),
            'Attributes': dbus.Dictionary(self.attributes, signature='ss'),
            'Label': dbus.String(self.label),
            'Created': dbus.UInt64(0),
            'Modified': dbus.UInt64(0),
        }}

    def secret_struct(self, session):
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b''), dbus.ByteArray(self.secret),
                            dbus.String(self.content_type)), signature='oayays')

    @dbus.service.method(ITEM_IFACE, out_signature='o')
    def Delete(self):
        log('call Item.Delete')
        self.store.items.pop(self.path, None)
        self.remove_from_connection()
        return dbus.ObjectPath('/')

    @dbus.service.method(ITEM_IFACE, in_signature='o', out_signature='(oayays)')
    def GetSecret(self, session):
        log('call Item.GetSecret')
        if self.store.locked:
            raise IsLocked('locked')
        return self.secret_struct(session)

    @dbus.service.method(ITEM_IFACE, in_signature='(oayays)')
    def SetSecret(self, secret):
        log('call Item.SetSecret')
        if self.store.locked:
            raise IsLocked('locked')
        self.secret, self.content_type = bytes(secret[2]), str(secret[3])


class Prompt(Props):
    def __init__(self, store, path, objects):
        super().__init__(store.bus, path)
        self.store, self.path, self.objects = store, path, objects

    @dbus.service.method(PROMPT_IFACE, in_signature='s')
    def Prompt(self, window_id):
        log('call Prompt.Prompt')
        self.store.open_prompts.append(self)

    @dbus.service.method(PROMPT_IFACE)
    def Dismiss(self):
        log('call Prompt.Dismiss')
        self.finish(True)

    @dbus.service.signal(PROMPT_IFACE, signature='bv')
    def Completed(self, dismissed, result):
        pass

    def finish(self, dismissed):
        if self in self.store.open_prompts:
            self.store.open_prompts.remove(self)
        if dismissed:
            self.Completed(True, dbus.Array([], signature='o', variant_level=1))
        else:
            self.store.locked = False
            self.Completed(False, dbus.Array(self.objects, signature='o', variant_level=1))
        GLib.timeout_add(1000, lambda: self.remove_from_connection() and False)


class Collection(Props):
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def __init__(self, store):
        super().__init__(store.bus, COLLECTION_PATH)
        self.add_to_connection(store.bus, ROOT + '/aliases/default')
        self.store = store

    def props(self):
        return {COLLECTION_IFACE: {
            'Items': dbus.Array([dbus.ObjectPath(p) for p in self.store.items], signature='o'),
            'Label': dbus.String('Login'),
            'Locked': dbus.Boolean(self.store.locked),
            'Created': dbus.UInt64(0),
            'Modified': dbus.UInt64(0),
        }}

    @dbus.service.method(COLLECTION_IFACE, in_signature='a{sv}(oayays)b', out_signature='oo')
    def CreateItem(self, properties, secret, replace):
        log('call Collection.CreateItem')
        if self.store.locked:
            raise IsLocked('the collection is locked')
        attributes = dict(properties.get('org.freedesktop.Secret.Item.Attributes', {}))
        label = str(properties.get('org.freedesktop.Secret.Item.Label', ''))
        if replace:
            for item in self.store.matching(attributes):
                item.label, item.secret, item.content_type = label, bytes(secret[2]), str(secret[3])
                return (dbus.ObjectPath(item.path), dbus.ObjectPath('/'))
        item = self.store.add_item(label, attributes, secret[2], str(secret[3]))
        return (dbus.ObjectPath(item.path), dbus.ObjectPath('/'))

    @dbus.service.method(COLLECTION_IFACE, in_signature='a{ss}', out_signature='ao')
    def SearchItems(self, attributes):
        log('call Collection.SearchItems')
        return dbus.Array([dbus.ObjectPath(i.path) for i in self.store.matching(attributes)], signature='o')

    @dbus.service.method(COLLECTION_IFACE, out_signature='o')
    def Delete(self):
        raise NotSupported('not here')


class Service(Props):
    def __init__(self, bus, locked):
        super().__init__(bus, ROOT)
        self.bus, self.locked = bus, locked
        self.items, self.open_prompts = {}, []
        self.serial = 0
        self.collection = Collection(self)

    def next_path(self, kind):
        self.serial += 1
        return '%s/%s/%d' % (ROOT, kind, self.serial)

    def add_item(self, label, attributes, secret, content_type):
        self.serial += 1
        path = '%s/%d' % (COLLECTION_PATH, self.serial)
        item = Item(self, path, label, attributes, secret, content_type)
        self.items[path] = item
        return item

    def matching(self, attributes):
        want = dict(attributes)
        return [i for i in self.items.values() if all(i.attributes.get(k) == v for k, v in want.items())]

    def props(self):
        return {SERVICE_IFACE: {'Collections': dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature='o')}}

    @dbus.service.method(SERVICE_IFACE, in_signature='sv', out_signature='vo')
    def OpenSession(self, algorithm, value):
        log('call Service.OpenSession ' + algorithm)
        if algorithm != 'plain':
            raise NotSupported('only plain')
        session = Session(self.bus, self.next_path('session'))
        return (dbus.String('', variant_level=1), dbus.ObjectPath(session.__dbus_object_path__))

    @dbus.service.method(SERVICE_IFACE, in_signature='a{ss}', out_signature='aoao')
    def SearchItems(self, attributes):
        log('call Service.SearchItems')
        found = [dbus.ObjectPath(i.path) for i in self.matching(attributes)]
        empty = dbus.Array([], signature='o')
        if self.locked:
            return (empty, dbus.Array(found, signature='o'))
        return (dbus.Array(found, signature='o'), empty)

    @dbus.service.method(SERVICE_IFACE, in_signature='ao', out_signature='aoo')
    def Unlock(self, objects):
        log('call Service.Unlock')
        if not self.locked:
            return (dbus.Array(objects, signature='o'), dbus.ObjectPath('/'))
        prompt = Prompt(self, self.next_path('prompt'), list(objects))
        return (dbus.Array([], signature='o'), dbus.ObjectPath(prompt.path))

    @dbus.service.method(SERVICE_IFACE, in_signature='ao', out_signature='aoo')
    def Lock(self, objects):
        self.locked = True
        return (dbus.Array(objects, signature='o'), dbus.ObjectPath('/'))

    @dbus.service.method(SERVICE_IFACE, in_signature='aoo', out_signature='a{o(oayays)}')
    def GetSecrets(self, items, session):
        log('call Service.GetSecrets')
        out = dbus.Dictionary({}, signature='o(oayays)')
        if self.locked:
            return out
        for path in items:
            item = self.items.get(str(path))
            if item:
                out[dbus.ObjectPath(path)] = item.secret_struct(session)
        return out

    @dbus.service.method(SERVICE_IFACE, in_signature='s', out_signature='o')
    def ReadAlias(self, name):
        log('call Service.ReadAlias ' + name)
        return dbus.ObjectPath(COLLECTION_PATH if name == 'default' else '/')

    @dbus.service.method(SERVICE_IFACE, in_signature='so')
    def SetAlias(self, name, collection):
        pass

    @dbus.service.method(SERVICE_IFACE, in_signature='a{sv}s', out_signature='oo')
    def CreateCollection(self, properties, alias):
        return (dbus.ObjectPath(COLLECTION_PATH), dbus.ObjectPath('/'))

    def answer_prompts(self, dismissed):
        log('answer ' + ('dismissed' if dismissed else 'unlocked'))
        for p in list(self.open_prompts):
            p.finish(dismissed)
        if not dismissed:
            self.locked = False
        return True


def main():
    # Ends with whoever started it, even when that one crashed.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    locked = '--locked' in sys.argv
    end_bus = int(sys.argv[sys.argv.index('--end-bus') + 1]) if '--end-bus' in sys.argv else None
    ready = sys.argv[sys.argv.index('--ready-file') + 1] if '--ready-file' in sys.argv else None
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus, locked)
    name = dbus.service.BusName('org.freedesktop.secrets', bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: service.answer_prompts(False))
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, lambda: service.answer_prompts(True))
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    if ready:
        with open(ready, 'w') as f:
            f.write(name.get_name() + '\n')
    log('ready')
    try:
        loop.run()
    finally:
        if end_bus:
            try:
                os.kill(end_bus, signal.SIGTERM)
            except OSError:
                pass


if __name__ == '__main__':
    main()
