#include "about_box.h"

#include <libdeflate.h>
#include <zlib.h>

#include "ferrule/version.h"

namespace ferrule::ui {

using namespace Qt::StringLiterals;

QString aboutText() {
  const QString crLf = u"\r\n"_s;
  return QString::fromUtf8(kProductName) + u' ' + QString::fromUtf8(kVersionText) + crLf +
         u"Turns a ZIP archive into an MPQ archive."_s + crLf + crLf +
         u"Copyright (c) 2026 the Ferrule authors."_s + crLf +
         u"Released under the MIT licence: free to use, copy, change and share, without warranty."_s + crLf +
         crLf + u"Built with:"_s + crLf + u"Qt "_s + QString::fromLatin1(qVersion()) + crLf + u"zlib "_s +
         QString::fromLatin1(zlibVersion()) + crLf + u"libdeflate "_s +
         QString::fromLatin1(LIBDEFLATE_VERSION_STRING);
}

}  // namespace ferrule::ui
