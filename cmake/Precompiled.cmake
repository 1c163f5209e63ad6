# Precompiled headers: the standard library, fmt, GoogleTest and Qt make most
# of the time it takes to compile one of our files, and every file reads the
# same few. Only headers from outside the project go in, so that editing our
# own headers never rebuilds a precompiled one. Each list is built once and
# shared by the targets of the same kind (REUSE_FROM needs the same flags).
set(GR_PCH_STD
    <algorithm> <array> <atomic> <cmath> <cstdint> <cstdlib> <cstring> <functional> <limits>
    <memory> <mutex> <optional> <span> <string> <string_view> <utility> <vector>
    <fmt/format.h>)
set(GR_PCH_TEST ${GR_PCH_STD} <gtest/gtest.h>)
# What the C++ of compiled QML files reads.
set(GR_PCH_QML <type_traits> <QtQml/qqmlprivate.h> <QtQml/qjsengine.h> <QtQml/qjsprimitivevalue.h> <QtQml/qjsvalue.h>
    <QtQml/qqmlcomponent.h> <QtQml/qqmlcontext.h> <QtQml/qqmlengine.h> <QtCore/qdatetime.h> <QtCore/qobject.h>
    <QtCore/qstring.h> <QtCore/qstringlist.h> <QtCore/qurl.h> <QtCore/qvariant.h>)
set(GR_PCH_QT
    ${GR_PCH_STD} ${GR_PCH_QML} <QColor> <QImage> <QKeyEvent> <QMouseEvent> <QPainter> <QPointer>
    <QQmlComponent> <QQmlEngine> <QQuickItem> <QQuickWindow> <QString> <QTimer>)
set(GR_PCH_QT_TEST ${GR_PCH_QT} <gtest/gtest.h>)

option(GR_PRECOMPILED_HEADERS "Compile the common outside headers once per kind of target" ON)

# gr_precompile(target LIST) gives the target the precompiled header of the
# list (a variable name: GR_PCH_STD, GR_PCH_TEST, GR_PCH_QT, GR_PCH_QT_TEST or
# GR_PCH_QML).
function(gr_precompile target list)
  if(GR_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${${list}})
  endif()
endfunction()

# gr_precompile_like(target from) reuses the precompiled header of another
# target of the same flags.
function(gr_precompile_like target from)
  if(GR_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
