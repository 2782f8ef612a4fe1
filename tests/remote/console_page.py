#!/usr/bin/python3
"""Drives the console's page in headless Chromium, as an operator would.

usage: console_page.py URL USER PASSWORD [SCREENSHOT_DIR]

Logs in, prints the banner's texts as the page shows them ("BANNER {json}"), presses
"停止自动播放", waits until the first row says it was cut short and prints that row
("ROW {json}"). With a folder, leaves screenshots of a desktop-sized and a phone-sized page there.
"""
import json
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def browser(profile, width, height):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 "--ignore-certificate-errors", "--disable-dev-shm-usage",
                 "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height),
                 "--lang=zh-CN"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def log_in(driver, url, user, password):
    driver.get(url)
    wait = WebDriverWait(driver, 30)
    wait.until(lambda d: d.find_element(By.ID, "loginView").is_displayed())
    driver.find_element(By.ID, "loginName").send_keys(user)
    driver.find_element(By.ID, "loginPassword").send_keys(password)
    driver.find_element(By.ID, "loginButton").click()
    wait.until(lambda d: d.find_element(By.ID, "consoleView").is_displayed())
    wait.until(lambda d: text(d, "onAirName") != "" and len(d.find_elements(By.CSS_SELECTOR, "#rows tr")) > 0)
    return wait


def main():
    url, user, password = sys.argv[1:4]
    shots = sys.argv[4] if len(sys.argv) > 4 else None
    with tempfile.TemporaryDirectory() as profile:
        driver = browser(profile, 1280, 900)
        try:
            wait = log_in(driver, url, user, password)
            banner = {name: text(driver, name) for name in
                      ("onAirName", "onAirRemaining", "nextName", "nextCountdown", "autoPlayState", "lsj")}
            print("BANNER " + json.dumps(banner, ensure_ascii=False), flush=True)
            if shots:
                driver.save_screenshot(shots + "/console-desktop.png")
            driver.find_element(By.ID, "autoPlayToggle").click()
            # The rows are drawn afresh with every state the program sends: read them whole,
            # in the page, rather than holding on to an element.
            first_row = """
                const row = document.querySelector('#rows tr');
                return row ? {name: row.cells[0].textContent,
                              state: row.querySelector('td.state').innerText} : null;"""
            wait.until(lambda d: "已中断" in ((d.execute_script(first_row) or {}).get("state") or ""))
            wait.until(lambda d: "alarm" in d.find_element(By.ID, "onAirBanner").get_attribute("class"))
            row = driver.execute_script(first_row)
            print("ROW " + json.dumps({
                "name": row["name"],
                "state": row["state"],
                "autoPlay": text(driver, "autoPlayState"),
                "toggle": text(driver, "autoPlayToggle"),
            }, ensure_ascii=False), flush=True)
            if shots:
                driver.save_screenshot(shots + "/console-desktop-stopped.png")
        finally:
            driver.quit()
        if shots:
            with tempfile.TemporaryDirectory() as phone_profile:
                phone = browser(phone_profile, 390, 844)
                try:
                    log_in(phone, url, user, password)
                    phone.save_screenshot(shots + "/console-phone.png")
                    height = phone.execute_script("return document.body.scrollHeight")
                    phone.set_window_size(390, min(height + 120, 4000))
                    phone.save_screenshot(shots + "/console-phone-full.png")
                finally:
                    phone.quit()
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
