#include "app/run_app.hpp"

int main() {
    yelt::app::run_app();
}
