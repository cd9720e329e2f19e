#pragma once
// Small helpers the windows of this folder build their controls with.
#include <QString>

namespace lumora::importui {

// The widget, named as the window's description names it.
template <class W>
W *Named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

}  // namespace lumora::importui
