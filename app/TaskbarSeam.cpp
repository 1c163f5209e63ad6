/*
 * Makes the given window the QObject parent, which deletes this object.
 */
#include "app/TaskbarSeam.h"

#include <QWindow>

namespace gr {

TaskbarSeam::TaskbarSeam(QWindow* window) : QObject(window), window_(window) {}

void TaskbarSeam::Adjust() {}

}  // namespace gr
