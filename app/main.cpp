// Vardelle Reader: the program itself, with its fixed production addresses.
#include "app/program.h"

int main(int argc, char** argv) {
    return vardelle::app::start_up(argc, argv, vardelle::scrape::SiteAddresses{});
}
