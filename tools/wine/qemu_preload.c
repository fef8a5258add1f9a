// Preloaded into every process of the 32-bit Wine that runs under QEMU's
// user-mode emulator (listed in the unpacked root's /etc/ld.so.preload, which
// only the emulated loader reads). It mends three things that QEMU 7.2 does
// differently from a real kernel and that Wine depends on:
//
// - Address space. QEMU treats MAP_FIXED_NOREPLACE as a mere hint, so Wine's
//   own search for free address ranges, which relies on it, bisects for over
//   a minute per process. Wine's preloader would reserve the ranges before
//   anything else is mapped; here the free parts of the same ranges are
//   reserved at load time and handed to Wine where the preloader would.
// - Fault signals. QEMU writes trapno = -1 into the signal frame; Wine's
//   handlers switch on it and loop on "unexpected trap". The trap number is
//   rebuilt from the signal and its si_code before Wine's handler runs.
// - Thread registers. QEMU keeps one GDT for all guest threads, so the TLS
//   descriptor a new thread installs replaces every other thread's. Each
//   thread gets a descriptor of its own in the LDT instead (the LDT is per
//   process on real Linux too, so distinct entries are safe), and the free
//   GDT TLS slots are taken so that Wine uses the LDT for its %fs as well.
#define _GNU_SOURCE
#include <asm/ldt.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

// ---- address space ----

struct preload_info {
  void* addr;
  size_t size;
};

// The ranges Wine's preloader reserves on i386.
static const struct {
  uintptr_t start, end;
} kWineRanges[] = {
    {0x00010000, 0x00110000},  // DOS area
    {0x00110000, 0x68000000},  // low memory area
    {0x7f000000, 0x82000000},  // top-down allocations, shared heap, virtual heap
};

#define MAX_RESERVED 64
static struct preload_info reserved[MAX_RESERVED + 1];
static int reserved_count;

#define GRANULE 0x10000u

static void reserve(uintptr_t start, uintptr_t end) {
  start = (start + GRANULE - 1) & ~(uintptr_t)(GRANULE - 1);
  end &= ~(uintptr_t)(GRANULE - 1);
  if (end <= start || reserved_count == MAX_RESERVED) return;
  void* at = mmap((void*)start, end - start, PROT_NONE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  if (at != (void*)start) return;
  reserved[reserved_count].addr = at;
  reserved[reserved_count].size = end - start;
  ++reserved_count;
}

// Reserves what is free of [start, end), given the mappings sorted by start.
static void reserve_free(uintptr_t start, uintptr_t end, const uintptr_t (*maps)[2], int count) {
  uintptr_t cursor = start;
  for (int i = 0; i < count && cursor < end; ++i) {
    if (maps[i][1] <= cursor) continue;
    if (maps[i][0] >= end) break;
    if (maps[i][0] > cursor) reserve(cursor, maps[i][0]);
    cursor = maps[i][1];
  }
  if (cursor < end) reserve(cursor, end);
}

static void reserve_wine_ranges(void) {
  static uintptr_t maps[1024][2];
  int count = 0;
  FILE* file = fopen("/proc/self/maps", "r");
  if (file == NULL) return;
  char line[512];
  while (count < 1024 && fgets(line, sizeof line, file) != NULL) {
    unsigned long from, to;
    if (sscanf(line, "%lx-%lx", &from, &to) == 2) {
      maps[count][0] = from;
      maps[count][1] = to;
      ++count;
    }
  }
  fclose(file);
  // /proc/self/maps is sorted already; the ranges are in ascending order.
  for (size_t r = 0; r < sizeof kWineRanges / sizeof kWineRanges[0]; ++r) {
    reserve_free(kWineRanges[r].start, kWineRanges[r].end, (const uintptr_t(*)[2])maps, count);
  }
}

// ---- fault signals ----

// The x86 trap numbers a real kernel reports.
enum { kDivide = 0, kTrace = 1, kBreakpoint = 3, kOverflow = 4, kInvalidOpcode = 6,
       kSegmentNotPresent = 11, kProtection = 13, kPageFault = 14, kFpuError = 16,
       kAlignment = 17 };

static int TrapOf(int signal, int code) {
  switch (signal) {
    case SIGSEGV: return code == SI_KERNEL ? kProtection : kPageFault;
    case SIGBUS:
      return code == BUS_ADRALN ? kAlignment : code == SI_KERNEL ? kSegmentNotPresent : kPageFault;
    case SIGILL: return kInvalidOpcode;
    case SIGFPE: return code == FPE_INTDIV ? kDivide : code == FPE_INTOVF ? kOverflow : kFpuError;
    case SIGTRAP: return code == SI_KERNEL ? kBreakpoint : kTrace;
  }
  return -1;
}

static int IsFaultSignal(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE ||
         signal == SIGTRAP;
}

typedef void (*SigInfoHandler)(int, siginfo_t*, void*);
static SigInfoHandler wine_handlers[NSIG];

static void MendTrapNumber(int signal, siginfo_t* info, void* context) {
  ucontext_t* uc = (ucontext_t*)context;
  greg_t* trapno = &uc->uc_mcontext.gregs[REG_TRAPNO];
  if (*trapno < 0 || *trapno > 31) *trapno = TrapOf(signal, info->si_code);
  wine_handlers[signal](signal, info, context);
}

int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  static int (*real)(int, const struct sigaction*, struct sigaction*);
  if (real == NULL) real = (int (*)(int, const struct sigaction*, struct sigaction*))dlsym(RTLD_NEXT, "sigaction");
  if (signal <= 0 || signal >= NSIG || !IsFaultSignal(signal)) return real(signal, action, old);

  SigInfoHandler previous = wine_handlers[signal];
  int result;
  if (action != NULL && (action->sa_flags & SA_SIGINFO) != 0) {
    struct sigaction mended = *action;
    mended.sa_sigaction = MendTrapNumber;
    wine_handlers[signal] = action->sa_sigaction;
    result = real(signal, &mended, old);
  } else {
    result = real(signal, action, old);
  }
  if (result == 0 && old != NULL && (old->sa_flags & SA_SIGINFO) != 0 &&
      old->sa_sigaction == MendTrapNumber) {
    old->sa_sigaction = previous;
  }
  return result;
}

// ---- thread registers ----

// Our LDT entries, from the top of the table down: Wine allocates its own
// from the bottom up and keeps below these.
#define LDT_TOP 8191
#define LDT_SLOTS 512
static unsigned char ldt_used[LDT_SLOTS];
static pthread_mutex_t ldt_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_key_t ldt_key;
// The GDT slot glibc gave the first thread; a parent thread borrows it while
// glibc creates a child, whose TLS descriptor then lands there.
static int scratch_gdt_entry = -1;

static void* ThreadPointer(void) {
  void* self;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(self));
  return self;
}

static unsigned short Gs(void) {
  unsigned short selector;
  __asm__ volatile("movw %%gs, %0" : "=r"(selector));
  return selector;
}

static void LoadGs(unsigned short selector) { __asm__ volatile("movw %0, %%gs" ::"r"(selector)); }

static void FillDescriptor(struct user_desc* desc, int entry, void* base) {
  memset(desc, 0, sizeof *desc);
  desc->entry_number = (unsigned)entry;
  desc->base_addr = (unsigned long)base;
  desc->limit = 0xfffff;
  desc->seg_32bit = 1;
  desc->limit_in_pages = 1;
  desc->useable = 1;
}

static int AllocateLdtSlot(void) {
  int slot = -1;
  pthread_mutex_lock(&ldt_lock);
  for (int i = 0; i < LDT_SLOTS; ++i) {
    if (!ldt_used[i]) {
      ldt_used[i] = 1;
      slot = i;
      break;
    }
  }
  pthread_mutex_unlock(&ldt_lock);
  return slot;
}

static void FreeLdtSlot(void* value) {
  int slot = (int)(intptr_t)value - 1;
  if (slot < 0 || slot >= LDT_SLOTS) return;
  pthread_mutex_lock(&ldt_lock);
  ldt_used[slot] = 0;
  pthread_mutex_unlock(&ldt_lock);
}

// Moves the calling thread's %gs to an LDT entry of its own, same base.
static int MoveGsToLdt(void) {
  int slot = AllocateLdtSlot();
  if (slot < 0) return -1;
  int entry = LDT_TOP - slot;
  struct user_desc desc;
  FillDescriptor(&desc, entry, ThreadPointer());
  if (syscall(SYS_modify_ldt, 0x11, &desc, sizeof desc) != 0) {
    FreeLdtSlot((void*)(intptr_t)(slot + 1));
    return -1;
  }
  LoadGs((unsigned short)(entry << 3 | 7));
  pthread_setspecific(ldt_key, (void*)(intptr_t)(slot + 1));
  return 0;
}

struct StartBox {
  void* (*start)(void*);
  void* arg;
  sigset_t mask;
};

static void* StartOnOwnDescriptor(void* argument) {
  struct StartBox box = *(struct StartBox*)argument;
  free(argument);
  // Signals are still blocked here, so no return from a handler can reload
  // %gs from the shared slot before it has moved.
  MoveGsToLdt();
  pthread_sigmask(SIG_SETMASK, &box.mask, NULL);
  return box.start(box.arg);
}

static pthread_mutex_t create_lock = PTHREAD_MUTEX_INITIALIZER;

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (real == NULL) {
    real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(
        RTLD_NEXT, "pthread_create");
  }
  if (scratch_gdt_entry < 0) return real(thread, attr, start, arg);

  struct StartBox* box = malloc(sizeof *box);
  if (box == NULL) return EAGAIN;
  box->start = start;
  box->arg = arg;
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &box->mask);
  sigset_t mask = box->mask;

  pthread_mutex_lock(&create_lock);
  const unsigned short own = Gs();
  struct user_desc desc;
  FillDescriptor(&desc, scratch_gdt_entry, ThreadPointer());
  syscall(SYS_set_thread_area, &desc);
  // glibc names the child's TLS slot after the parent's %gs. The loaded
  // descriptor stays the parent's own when the child rewrites the slot.
  LoadGs((unsigned short)(scratch_gdt_entry << 3 | 3));
  int result = real(thread, attr, StartOnOwnDescriptor, box);
  LoadGs(own);
  pthread_mutex_unlock(&create_lock);

  if (result != 0) free(box);
  pthread_sigmask(SIG_SETMASK, &mask, NULL);
  return result;
}

static void TakeThreadRegisters(void) {
  const unsigned short gs = Gs();
  if ((gs & 4) != 0) return;  // already in the LDT
  if (pthread_key_create(&ldt_key, FreeLdtSlot) != 0) return;
  const int first = gs >> 3;
  if (MoveGsToLdt() != 0) return;
  scratch_gdt_entry = first;
  // Take every other free GDT TLS slot, so that Wine's request for one fails.
  for (int i = 0; i < 3; ++i) {
    struct user_desc desc;
    FillDescriptor(&desc, -1, NULL);
    if (syscall(SYS_set_thread_area, &desc) != 0) break;
  }
}

__attribute__((constructor)) static void PrepareForWine(void) {
  // Only the Wine loader has this symbol; other programs are left alone.
  struct preload_info** preload_info =
      (struct preload_info**)dlsym(RTLD_DEFAULT, "wine_main_preload_info");
  if (preload_info == NULL) return;
  reserve_wine_ranges();
  *preload_info = reserved;
  TakeThreadRegisters();
}
