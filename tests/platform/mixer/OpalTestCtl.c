/* SPDX-License-Identifier: MIT */
/* A user-space ALSA control device for tests on machines without a sound
 * card: one stereo "Master Playback Volume" element (0 .. 87, a range that
 * makes rounding to the card's steps visible), shared by every handle opened
 * in the process. A write through one handle is announced, through the poll
 * descriptor, to every handle that subscribed to events, its own included,
 * as a kernel card does. Loaded by ALSA from the configuration:
 *   ctl_type.opaltest { lib "/path/to/this.so" }
 *   ctl.!default { type opaltest } */
/* The C library's own switch for its GNU extensions. */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier) */
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define OPAL_TEST_MAX 87

typedef struct Instance {
    snd_ctl_ext_t ext;
    int pipe[2];
    int pending; /* a value event waits to be read */
    struct Instance* next;
} Instance;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static long values[2] = {60, 60};
static Instance* instances = NULL;

static const char* const elementName = "Master Playback Volume";

static void announce(void) {
    for (Instance* i = instances; i; i = i->next) {
        if (!i->ext.subscribed || i->pending) continue;
        i->pending = 1;
        char b = 1;
        (void)!write(i->pipe[1], &b, 1);
    }
}

static void opaltestClose(snd_ctl_ext_t* ext) {
    Instance* self = ext->private_data;
    pthread_mutex_lock(&lock);
    for (Instance** p = &instances; *p; p = &(*p)->next) {
        if (*p == self) {
            *p = self->next;
            break;
        }
    }
    pthread_mutex_unlock(&lock);
    close(self->pipe[0]);
    close(self->pipe[1]);
    free(self);
}

static int elemCount(snd_ctl_ext_t* ext) {
    (void)ext;
    return 1;
}

static int elemList(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id) {
    (void)ext;
    if (offset != 0) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, elementName);
    return 0;
}

static snd_ctl_ext_key_t findElem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
    (void)ext;
    const unsigned int numid = snd_ctl_elem_id_get_numid(id);
    if (numid == 1) return 0;
    if (strcmp(snd_ctl_elem_id_get_name(id), elementName) == 0) return 0;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

static int getAttribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* acc,
                        unsigned int* count) {
    (void)ext;
    if (key != 0) return -EINVAL;
    *type = SND_CTL_ELEM_TYPE_INTEGER;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 2;
    return 0;
}

static int getIntegerInfo(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax,
                          long* istep) {
    (void)ext;
    if (key != 0) return -EINVAL;
    *imin = 0;
    *imax = OPAL_TEST_MAX;
    *istep = 1;
    return 0;
}

static int readInteger(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    (void)ext;
    if (key != 0) return -EINVAL;
    pthread_mutex_lock(&lock);
    value[0] = values[0];
    value[1] = values[1];
    pthread_mutex_unlock(&lock);
    return 0;
}

static int writeInteger(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    (void)ext;
    if (key != 0) return -EINVAL;
    for (int c = 0; c < 2; ++c)
        if (value[c] < 0 || value[c] > OPAL_TEST_MAX) return -EINVAL;
    pthread_mutex_lock(&lock);
    const int changed = values[0] != value[0] || values[1] != value[1];
    values[0] = value[0];
    values[1] = value[1];
    if (changed) announce();
    pthread_mutex_unlock(&lock);
    return changed;
}

static void subscribeEvents(snd_ctl_ext_t* ext, int subscribe) {
    (void)ext;
    (void)subscribe; /* ext->subscribed is kept by ALSA */
}

static int readEvent(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* eventMask) {
    Instance* self = ext->private_data;
    pthread_mutex_lock(&lock);
    const int pending = self->pending;
    self->pending = 0;
    char b;
    while (read(self->pipe[0], &b, 1) == 1) {
    }
    pthread_mutex_unlock(&lock);
    if (!pending) return -EAGAIN;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, elementName);
    snd_ctl_elem_id_set_numid(id, 1);
    *eventMask = SND_CTL_EVENT_MASK_VALUE;
    return 1;
}

static const snd_ctl_ext_callback_t callbacks = {
    .close = opaltestClose,
    .elem_count = elemCount,
    .elem_list = elemList,
    .find_elem = findElem,
    .get_attribute = getAttribute,
    .get_integer_info = getIntegerInfo,
    .read_integer = readInteger,
    .write_integer = writeInteger,
    .subscribe_events = subscribeEvents,
    .read_event = readEvent,
};

SND_CTL_PLUGIN_DEFINE_FUNC(opaltest) {
    (void)root;
    (void)conf;
    Instance* self = calloc(1, sizeof(Instance));
    if (!self) return -ENOMEM;
    if (pipe2(self->pipe, O_NONBLOCK | O_CLOEXEC) < 0) {
        free(self);
        return -errno;
    }
    self->ext.version = SND_CTL_EXT_VERSION;
    self->ext.card_idx = 0;
    strcpy(self->ext.id, "OpalTest");
    strcpy(self->ext.driver, "opaltest");
    strcpy(self->ext.name, "Opal Test Card");
    strcpy(self->ext.longname, "Opal user-space test control");
    strcpy(self->ext.mixername, "Opal Test Mixer");
    self->ext.poll_fd = self->pipe[0];
    self->ext.callback = &callbacks;
    self->ext.private_data = self;
    int err = snd_ctl_ext_create(&self->ext, name, mode);
    if (err < 0) {
        close(self->pipe[0]);
        close(self->pipe[1]);
        free(self);
        return err;
    }
    pthread_mutex_lock(&lock);
    self->next = instances;
    instances = self;
    pthread_mutex_unlock(&lock);
    *handlep = self->ext.handle;
    return 0;
}

SND_CTL_PLUGIN_SYMBOL(opaltest);
