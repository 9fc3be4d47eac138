#pragma once
// ReaderWatcher: a worker thread that tells the main window when PC/SC readers
// come or go, by posting a device-change event to it.

#include <QEvent>
#include <QObject>
#include <QThread>

#include "ReaderMonitor.h"

inline const QEvent::Type kDeviceChangeEvent = static_cast<QEvent::Type>(QEvent::User + 0x219);

class ReaderWatcher final : public QThread {
    Q_OBJECT
  public:
    // `target` must outlive the watcher, or the watcher must be stopped first.
    // The readers are listed once here, before the thread starts, as the list
    // changes are measured against.
    ReaderWatcher(QObject* target, pcsc::WinPCSC& api = pcsc::RealPCSC());
    ~ReaderWatcher() override;
    // Wakes the thread and waits for it to end.
    void Stop();

  protected:
    void run() override;

  private:
    QObject* target;
    TReaderMonitor monitor;
};
