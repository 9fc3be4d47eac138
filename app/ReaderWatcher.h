#pragma once
// ReaderWatcher: a worker thread that tells the main window when PC/SC readers
// come or go, by its signal ReadersChanged. It is emitted on the worker
// thread; a receiver on the user-interface thread connects to it queued, so
// the notice is posted, never handled on the worker.

#include <QObject>
#include <QThread>

#include "ReaderMonitor.h"

class ReaderWatcher final : public QThread {
    Q_OBJECT
  public:
    // The readers are listed once here, before the thread starts, as the list
    // changes are measured against.
    explicit ReaderWatcher(pcsc::WinPCSC& api = pcsc::RealPCSC());
    ~ReaderWatcher() override;
    // Wakes the thread and waits for it to end.
    void Stop();

  signals:
    // The set of readers differs from the one last seen.
    void ReadersChanged();

  protected:
    void run() override;

  private:
    TReaderMonitor monitor;
};
