// The synchronous send of the user-interface thread: runs a function on the thread that owns a
// receiver and returns once it has run there. On that thread itself it simply calls it.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

namespace brenvale {

template <class Function>
void SendToUiThread(QObject* receiver, Function&& function) {
  if (QThread::currentThread() == receiver->thread()) {
    function();
  } else {
    QMetaObject::invokeMethod(receiver, std::forward<Function>(function),
                              Qt::BlockingQueuedConnection);
  }
}

}  // namespace brenvale
