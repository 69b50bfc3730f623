'''python3-dbusmock template: the desktop portal's Inhibit, as far as the
sleep lock uses it. Each Inhibit makes a request object; its Close writes
"Closed PATH" to the mock's log. With {"refuse": true} as parameters every
Inhibit fails, as a portal that says no.
'''

import dbus

SYSTEM_BUS = False
BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'


def load(mock, parameters):
    refuse = parameters.get('refuse', False)
    made = [0]

    def inhibit(self, window, flags, options):
        # pylint: disable=unused-argument
        if refuse:
            raise dbus.exceptions.DBusException('Inhibiting is not allowed here',
                                                name='org.freedesktop.portal.Error.NotAllowed')
        made[0] += 1
        path = f'{MAIN_OBJ}/request/tonarium/t{made[0]}'
        self.AddObject(path, 'org.freedesktop.portal.Request', {},
                       [('Close', '', '', 'self.log("Closed " + self.path)')])
        return dbus.ObjectPath(path)

    mock.AddMethod(MAIN_IFACE, 'Inhibit', 'sua{sv}', 'o', inhibit)
