// A small machine in a temporary folder: /sys, /dev, /proc, /etc, /run and
// the udev rule folders laid out as the kernel and the system lay them out,
// for the code that describes serial devices. Device nodes are made with
// mknod, so a test that needs them runs as root (canMakeNodes()).
#pragma once

#include "serial/PortInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

class FakeSystem
{
public:
    FakeSystem()
    {
        EXPECT_TRUE(m_root.isValid());
        for (const char *folder :
             {"/sys/class/tty", "/sys/bus/usb/devices", "/dev/serial/by-id", "/dev/serial/by-path",
              "/proc", "/etc", "/run/udev/data", "/usr/lib/udev/rules.d", "/lib/udev/rules.d",
              "/etc/udev/rules.d", "/run/udev/rules.d"})
            QDir().mkpath(root() + QLatin1String(folder));
        write("/etc/group", "root:x:0:\n");
    }

    static bool canMakeNodes() { return ::geteuid() == 0; }

    QString root() const { return m_root.path(); }
    QString path(const QString &inside) const { return root() + inside; }
    zudezir::serial::SystemPaths paths() const
    {
        return zudezir::serial::SystemPaths::under(root());
    }

    void write(const QString &inside, const QByteArray &text) const
    {
        QDir().mkpath(QFileInfo(path(inside)).path());
        QFile f(path(inside));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    void link(const QString &inside, const QString &target) const
    {
        QDir().mkpath(QFileInfo(path(inside)).path());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(path(inside)).constData()),
                  0)
            << inside.toStdString();
    }
    // A character device node, owned by root and group `gid`, with `mode`.
    QString node(const QString &inside, unsigned maj, unsigned min, unsigned gid = 0,
                 mode_t mode = 0660) const
    {
        QDir().mkpath(QFileInfo(path(inside)).path());
        const QByteArray p = QFile::encodeName(path(inside));
        EXPECT_EQ(::mknod(p.constData(), S_IFCHR | mode, makedev(maj, min)), 0) << p.constData();
        EXPECT_EQ(::chown(p.constData(), 0, gid), 0);
        EXPECT_EQ(::chmod(p.constData(), mode), 0);
        return path(inside);
    }

    // A tty the kernel knows: /sys/class/tty/NAME with its number, and its
    // node in /dev. `hardware` is the folder below /sys/devices of the
    // device behind it (none for a virtual one); `driver` its driver.
    QString tty(const QString &name, unsigned maj, unsigned min, const QString &hardware = {},
                const QString &driver = {}, unsigned gid = 0) const
    {
        const QString entry = QStringLiteral("/sys/class/tty/") + name;
        write(entry + QStringLiteral("/dev"),
              QByteArray::number(maj) + ':' + QByteArray::number(min) + '\n');
        if (!hardware.isEmpty()) {
            const QString dev = QStringLiteral("/sys/devices/") + hardware;
            QDir().mkpath(path(dev));
            link(entry + QStringLiteral("/device"), path(dev));
            if (!driver.isEmpty()) {
                QDir().mkpath(path(QStringLiteral("/sys/bus/usb-serial/drivers/") + driver));
                link(dev + QStringLiteral("/driver"),
                     path(QStringLiteral("/sys/bus/usb-serial/drivers/") + driver));
            }
        }
        return node(QStringLiteral("/dev/") + name, maj, min, gid);
    }

    // A USB serial adapter: the USB device with its attributes, the
    // interface, the port and its tty. `usb` is the device's folder name
    // ("1-1"); empty attributes are left out, as the kernel leaves them.
    struct Usb
    {
        QString usb;
        QByteArray vendor, product, manufacturer, productName, serial;
    };
    QString adapter(const QString &name, unsigned maj, unsigned min, const Usb &usb,
                    const QString &driver, unsigned gid = 0) const
    {
        const QString device =
            QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/") + usb.usb;
        auto attribute = [&](const char *file, const QByteArray &value) {
            if (!value.isEmpty()) write(device + QLatin1Char('/') + file, value + '\n');
        };
        attribute("idVendor", usb.vendor);
        attribute("idProduct", usb.product);
        attribute("manufacturer", usb.manufacturer);
        attribute("product", usb.productName);
        attribute("serial", usb.serial);
        link(QStringLiteral("/sys/bus/usb/devices/") + usb.usb, path(device));
        const QString hardware = device.mid(int(qstrlen("/sys/devices/"))) + QLatin1Char('/') +
                                 usb.usb + QStringLiteral(":1.0/") + name;
        return tty(name, maj, min, hardware, driver, gid);
    }

    void process(int pid, const QByteArray &program) const
    {
        write(QStringLiteral("/proc/%1/comm").arg(pid), program + '\n');
        QDir().mkpath(path(QStringLiteral("/proc/%1/fd").arg(pid)));
    }
    // Process `pid` has `device` open as descriptor `fd`.
    void holds(int pid, int fd, const QString &device) const
    {
        link(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd), device);
    }

private:
    QTemporaryDir m_root;
};
