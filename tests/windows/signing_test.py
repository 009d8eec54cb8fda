"""Signs modcollect.exe as an installer author would, with osslsigncode and a
certificate made for the test (openssl), and checks that the signature
verifies, that taking it off gives back the published exe byte for byte, and
that the signed exe still does its job: the scenarios' complete case under
Wine.

    python3 signing_test.py --osslsigncode osslsigncode --openssl openssl --work build/windows/tests/signing \
        --scenario files_of_every_length_are_copied_whole modcollect.exe -- RUN.PY ARGUMENTS
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys

from check_exe import report

SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenarios", "run.py")


def run(command, problems, what):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        problems.append(f"{what} failed ({result.returncode}): {(result.stdout + result.stderr)[-600:]}")
    return result.returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--osslsigncode", required=True)
    parser.add_argument("--openssl", required=True)
    parser.add_argument("--work", required=True, help="a scratch folder, emptied first")
    parser.add_argument("--scenario", required=True, help="the scenario the signed exe runs")
    parser.add_argument("exe", help="the published modcollect.exe")
    parser.add_argument("scenario_arguments", nargs=argparse.REMAINDER,
                        help="after --: run.py's arguments for the Wine build, but --tool")
    options = parser.parse_args()

    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    key, certificate = os.path.join(work, "key.pem"), os.path.join(work, "certificate.pem")
    signed, unsigned = os.path.join(work, "modcollect.exe"), os.path.join(work, "unsigned.exe")
    problems = []
    with open(options.exe, "rb") as f:
        published = f.read()
    made = run([options.openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
                "-days", "2", "-subj", "/CN=modcollect signing test", "-addext", "extendedKeyUsage=codeSigning"],
               problems, "making the test certificate")
    if made and run([options.osslsigncode, "sign", "-certs", certificate, "-key", key, "-h", "sha256",
                     "-n", "modcollect", "-in", options.exe, "-out", signed], problems, "signing"):
        if os.path.getsize(signed) <= len(published):
            problems.append("the signed exe is no longer than the published one: no signature was added")
        run([options.osslsigncode, "verify", "-CAfile", certificate, "-in", signed], problems,
            "verifying the signature")
        if run([options.osslsigncode, "remove-signature", "-in", signed, "-out", unsigned], problems,
               "taking the signature off"):
            with open(unsigned, "rb") as f:
                back = f.read()
            if back != published:
                problems.append(f"the exe without its signature is not the published one: {len(back)} bytes "
                                f"(SHA-256 {hashlib.sha256(back).hexdigest()[:16]}...), published "
                                f"{len(published)} (SHA-256 {hashlib.sha256(published).hexdigest()[:16]}...)")
        arguments = [a for a in options.scenario_arguments if a != "--"]
        result = subprocess.run([sys.executable, SCENARIOS, "--build", "wine", "--tool", signed,
                                 "--only", options.scenario, *arguments], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
        if result.returncode != 0:
            problems.append(f"the signed exe fails the scenario {options.scenario}: {result.stdout[-800:]}")
    return report(problems, f"modcollect.exe ({len(published)} bytes) signed, its signature verified and taken "
                  f"off, and the signed exe run through {options.scenario} under Wine")


if __name__ == "__main__":
    sys.exit(main())
