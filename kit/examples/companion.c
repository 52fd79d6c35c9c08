/* A companion in C: turns the head, moves both hands, presses the buttons in
 * turn, pulls the triggers and prints the vibrations the runtime asks for.
 *   companion [SECONDS]      (default 10)
 * Build: cc -std=c99 -o companion companion.c $(pkg-config --cflags --libs morvane-provider) -lm */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L /* nanosleep, which strict C leaves out */
#endif
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <morvane/provider.h>

#ifdef _WIN32
#include <windows.h>
static void Pause10ms(void) { Sleep(10); }
#else
#include <time.h>
static void Pause10ms(void) {
    struct timespec pause = {0, 10000000L};
    nanosleep(&pause, NULL);
}
#endif

static const uint64_t kButtons[] = {MORVANE_BUTTON_SYSTEM, MORVANE_BUTTON_APPLICATION_MENU, MORVANE_BUTTON_GRIP,
                                    MORVANE_BUTTON_A, MORVANE_BUTTON_TRACKPAD_TOUCH};

static int Check(MorvaneResult result, const char* what) {
    if (result != MORVANE_OK) {
        fprintf(stderr, "%s: %s\n", what, morvane_result_message(result));
    }
    return result == MORVANE_OK;
}

int main(int argc, char** argv) {
    double seconds = 10.0;
    MorvaneBlock* block = NULL;
    MorvaneResult opened;
    char message[600];
    if (argc > 2) {
        fprintf(stderr, "companion: takes one SECONDS at most, got '%s' too\n", argv[2]);
        return 2;
    }
    if (argc > 1) {
        char* end = NULL;
        seconds = strtod(argv[1], &end);
        if (end == argv[1] || *end != '\0' || !(seconds >= 0.0 && seconds <= 86400.0)) {
            fprintf(stderr, "companion: SECONDS must be between 0 and 86400, got '%s'\n", argv[1]);
            return 2;
        }
    }
    opened = morvane_open(MORVANE_BLOCK_NAME, &block);
    if (opened != MORVANE_OK) {
        /* The reason with the object's path: "...: /dev/shm/Velyra". */
        fprintf(stderr, "companion: cannot open the block: %s\n",
                morvane_open_message(opened, MORVANE_BLOCK_NAME, message, sizeof message));
        return 1;
    }
    /* Read once when SteamVR starts the driver: before anything else. */
    morvane_set_devices(block, MORVANE_DEVICE_LEFT_CONTROLLER | MORVANE_DEVICE_RIGHT_CONTROLLER);
    morvane_set_display(block, morvane_monitor_hash("HDMI-A-0"), 0.011f);
    morvane_set_ipd(block, 0.064f);
    morvane_set_rotation_smoothing(block, 0.5f);
    morvane_clear_quit(block); /* a request left by an earlier run */
    printf("ready\n");
    fflush(stdout);

    float felt[2] = {0.0f, 0.0f};
    const int steps = (int)(seconds * 100.0);
    for (int step = 0; step < steps; ++step) {
        const double t = step / 100.0;
        /* The head turns left and right and nods, in degrees. */
        if (!Check(morvane_set_hmd_euler(block, 40.0 * sin(t), 10.0 * sin(2.0 * t), 0.0), "head")) {
            break;
        }
        morvane_set_hmd_position(block, 0.0, 1.7, 0.0);
        for (int hand = MORVANE_LEFT; hand <= MORVANE_RIGHT; ++hand) {
            const double side = hand == MORVANE_LEFT ? -1.0 : 1.0;
            /* Each hand draws a circle in front of the body, in metres. */
            morvane_set_controller_position(block, (MorvaneHand)hand, side * 0.25 + 0.1 * cos(3.0 * t),
                                            1.2 + 0.1 * sin(3.0 * t), -0.4);
            morvane_set_controller_euler(block, (MorvaneHand)hand, side * 20.0, -10.0, 0.0);
            /* One button at a time, each held for a fifth of a second. */
            morvane_set_buttons(block, (MorvaneHand)hand, kButtons[(step / 20) % 5]);
            morvane_set_axes(block, (MorvaneHand)hand, (float)cos(t), (float)sin(t), (float)fmod(t, 1.0));
            float amplitude = 0.0f;
            morvane_get_haptic(block, (MorvaneHand)hand, &amplitude);
            if (amplitude != felt[hand]) {
                printf("vibration %s %.2f\n", hand == MORVANE_LEFT ? "left" : "right", (double)amplitude);
                fflush(stdout);
                felt[hand] = amplitude;
            }
        }
        Pause10ms();
    }
    morvane_close(&block);
    return 0;
}
