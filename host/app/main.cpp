// Tavi: the live voice-effects host with its window.
#include "CTaviApp.h"

int main(int argc, char** argv) {
    CTaviApp app;
    return app.Run(argc, argv);
}
