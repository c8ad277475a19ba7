"""Processor time of a program that writes one line per sample, from the
child's rusage (user + system), which a busy shared machine disturbs far
less than wall time."""
import os
import signal
import subprocess


def cpu_after(cmd, lines, env=None):
    """Processor seconds the command used until it wrote `lines` lines."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, env=env)
    for _ in range(lines):
        if not proc.stdout.readline():
            break
    proc.send_signal(signal.SIGKILL)
    _, _, usage = os.wait4(proc.pid, 0)
    proc.stdout.close()
    return usage.ru_utime + usage.ru_stime


def per_sample(cmd, short=100, long=2100, env=None):
    """Processor seconds per line. The difference of two runs leaves out
    start-up and the lines still in the pipe."""
    return (cpu_after(cmd, long, env) - cpu_after(cmd, short, env)) / (long - short)
