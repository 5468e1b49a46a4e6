// Vardelle Reader: the program itself, with its fixed production addresses.
#include <QGuiApplication>

#include "app/program.h"
#include "base/local_time_zone.h"

int main(int argc, char** argv) {
    vardelle::base::settle_local_time_zone();
    // Wayland desktops find the entry's name and icon for the window by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(VARDELLE_APP_ID));
    return vardelle::app::start_up(argc, argv, vardelle::scrape::SiteAddresses{});
}
