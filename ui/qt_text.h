#pragma once
// The one place where GBK text and QString meet.

#include <QString>
#include <string>
#include <string_view>

namespace vardelle::ui {

QString to_qstring(std::string_view gbk);
std::string to_gbk(const QString& text);

}  // namespace vardelle::ui
