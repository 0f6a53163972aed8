#!/usr/bin/python3
"""A small Secret Service on the session bus, for the tests of the keyring client.

Serves the calls the client makes (OpenSession with "plain", SearchItems,
Unlock with its prompt, ReadAlias, the default collection's Locked property
and CreateItem, an item's GetSecret and Delete) and keeps its items in a JSON
file, rewritten after every change, so a test can see what is stored.

Started under dbus-run-session; prints "address ADDRESS", "pid PID" and,
once the bus name is its own, "ready".
  --state FILE   the items, as [{"attributes": {...}, "label": ..., "secret": ...}]
  --locked       the collection and its items start locked; a prompt unlocks them
  --absent       joins the bus without taking the Secret Service's name
  --hostile MODE answers of a faulty service: "wrong-types" (SearchItems
                 answers texts for paths), "no-default" (no default collection)
"""
import argparse
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
BASE = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
SESSION = "org.freedesktop.Secret.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"
COLLECTION_PATH = BASE + "/collection/login"


class IsLocked(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.IsLocked"


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class Store:
    def __init__(self, path, locked):
        self.path = path
        self.locked = locked
        self.items = {}  # object path -> {"attributes", "label", "secret"}
        self.next_id = 1
        if path and os.path.exists(path):
            with open(path) as f:
                for entry in json.load(f):
                    self.items[self.new_path()] = entry

    def new_path(self):
        path = "%s/%d" % (COLLECTION_PATH, self.next_id)
        self.next_id += 1
        return path

    def save(self):
        if not self.path:
            return
        with open(self.path + ".tmp", "w") as f:
            json.dump(list(self.items.values()), f)
        os.replace(self.path + ".tmp", self.path)

    def matching(self, attributes):
        return [p for p, item in self.items.items()
                if all(item["attributes"].get(k) == v for k, v in attributes.items())]


class Prompt(dbus.service.Object):
    def __init__(self, bus, path, action):
        super().__init__(bus, path)
        self.action = action

    @dbus.service.method(PROMPT, in_signature="s")
    def Prompt(self, window_id):
        result = self.action()
        # After the method's answer, as a real service does.
        GLib.idle_add(lambda: (self.Completed(False, result), False)[1])

    @dbus.service.method(PROMPT)
    def Dismiss(self):
        GLib.idle_add(lambda: (self.Completed(True, dbus.String("", variant_level=1)), False)[1])

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Session(dbus.service.Object):
    @dbus.service.method(SESSION)
    def Close(self):
        self.remove_from_connection()


class Item(dbus.service.Object):
    def __init__(self, bus, path, store):
        super().__init__(bus, path)
        self.store = store
        self.path = path

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        if self.store.locked:
            raise IsLocked("the collection is locked")
        secret = self.store.items[self.path]["secret"].encode()
        return (session, dbus.ByteArray(b""), dbus.ByteArray(secret), "text/plain")

    @dbus.service.method(ITEM, out_signature="o")
    def Delete(self):
        if self.store.locked:
            raise IsLocked("the collection is locked")
        del self.store.items[self.path]
        self.store.save()
        self.remove_from_connection()
        return dbus.ObjectPath("/")


class Collection(dbus.service.Object):
    def __init__(self, bus, store, service):
        super().__init__(bus, COLLECTION_PATH)
        self.store = store
        self.service = service

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == COLLECTION and name == "Locked":
            return dbus.Boolean(self.store.locked, variant_level=1)
        raise dbus.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        if self.store.locked:
            raise IsLocked("the collection is locked")
        attributes = {str(k): str(v) for k, v in properties.get("org.freedesktop.Secret.Item.Attributes", {}).items()}
        label = str(properties.get("org.freedesktop.Secret.Item.Label", ""))
        entry = {"attributes": attributes, "label": label, "secret": bytes(secret[2]).decode()}
        existing = self.store.matching(attributes) if replace else []
        if existing:
            path = existing[0]
        else:
            path = self.store.new_path()
            self.service.publish(path)
        self.store.items[path] = entry
        self.store.save()
        return (dbus.ObjectPath(path), dbus.ObjectPath("/"))


class Service(dbus.service.Object):
    def __init__(self, bus, store, hostile):
        super().__init__(bus, BASE)
        self.bus = bus
        self.store = store
        self.hostile = hostile
        self.sessions = 0
        self.prompts = 0
        self.collection = Collection(bus, store, self)
        for path in list(store.items):
            self.publish(path)

    def publish(self, path):
        Item(self.bus, path, self.store)

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, data):
        if algorithm != "plain":
            raise NotSupported("only plain")
        self.sessions += 1
        path = "%s/session/s%d" % (BASE, self.sessions)
        Session(self.bus, path)
        return (dbus.String("", variant_level=1), dbus.ObjectPath(path))

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature=None)
    def SearchItems(self, attributes):
        found = [dbus.ObjectPath(p) for p in self.store.matching({str(k): str(v) for k, v in attributes.items()})]
        if self.hostile == "wrong-types":
            return (dbus.Array([str(p) for p in found], signature="s"), dbus.Array([], signature="s"))
        empty = dbus.Array([], signature="o")
        if self.store.locked:
            return (empty, dbus.Array(found, signature="o"))
        return (dbus.Array(found, signature="o"), empty)

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        if not self.store.locked:
            return (objects, dbus.ObjectPath("/"))
        self.prompts += 1
        path = "%s/prompt/p%d" % (BASE, self.prompts)

        def unlock():
            self.store.locked = False
            return dbus.Array(objects, signature="o", variant_level=1)

        Prompt(self.bus, path, unlock)
        return (dbus.Array([], signature="o"), dbus.ObjectPath(path))

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        if self.hostile == "no-default":
            return dbus.ObjectPath("/")
        return dbus.ObjectPath(COLLECTION_PATH if name == "default" else "/")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state")
    parser.add_argument("--locked", action="store_true")
    parser.add_argument("--absent", action="store_true")
    parser.add_argument("--hostile", default="")
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    store = Store(options.state, options.locked)
    print("address " + os.environ["DBUS_SESSION_BUS_ADDRESS"], flush=True)
    print("pid %d" % os.getpid(), flush=True)
    if not options.absent:
        Service(bus, store, options.hostile)
        name = dbus.service.BusName(BUS_NAME, bus)  # held: the name goes with the object
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
