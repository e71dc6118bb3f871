"""``python -m tarvex``: the tarvex command line."""

from tarvex._cli import run

if __name__ == "__main__":
    run()
